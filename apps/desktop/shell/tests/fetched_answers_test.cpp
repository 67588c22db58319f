// The bytes of file reads' answers that the desktop page fetches once.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ipc/fetched_answers.h"

namespace corvane::shell {
namespace {

using Clock = FetchedAnswers::Clock;
using Bytes = std::vector<std::uint8_t>;

// Four three-byte answers are kept; each name is 32 lowercase hex characters and no two are alike,
// so the set holds four.
TEST(FetchedAnswers, EachIsGivenOnceUnderAnUnguessableName) {
    FetchedAnswers answers;
    std::set<std::string> names;
    for (int i = 0; i < 4; ++i) {
        const std::string name = answers.keep(Bytes(3, static_cast<std::uint8_t>(i)));
        EXPECT_EQ(name.size(), 32u);
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 4u);
    // The set's first name is the smallest in sort order, not the last one kept; any of the four
    // would do here.
    const std::string last = *names.begin();
    const auto bytes = answers.take(last);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 3u);
    EXPECT_FALSE(answers.take(last)) << "once only";
    // Strings that differ from the taken name in length or in content find nothing either.
    for (const std::string& other :
         {std::string(), last.substr(1), last + "0", std::string(32, '0')})
        EXPECT_FALSE(answers.take(other)) << other;
    // Three answers of three bytes each still wait, 9 bytes in all, until clear drops them.
    EXPECT_EQ(answers.waiting(), 3u);
    EXPECT_EQ(answers.waiting_bytes(), 9u);
    answers.clear();
    EXPECT_EQ(answers.waiting(), 0u);
    EXPECT_EQ(answers.waiting_bytes(), 0u);
}

// What a page never fetches cannot pile up: the oldest give way to the
// newest beyond the count or the bytes, and nothing waits past the limit.
TEST(FetchedAnswers, WhatIsNeverFetchedIsBoundedAndLetGo) {
    const auto t0 = Clock::now();
    const FetchedAnswers::Limits limits{4, 100, std::chrono::seconds(60)};
    struct Case {
        const char* what;
        std::vector<std::size_t> sizes;  // kept one after another
        std::size_t left;                // the newest that still wait
    };
    const std::size_t most = limits.bytes;
    // With 4 answers and 100 bytes: seven one-byte answers leave the newest 4; three of 50 bytes
    // make 150, so the oldest goes and 2 remain; 10, 20 and 100 make 130, and dropping 10 and then
    // 20 leaves the 100 alone.
    const Case cases[] = {
        {"more answers than may wait", std::vector<std::size_t>(limits.answers + 3, 1),
         limits.answers},
        {"more bytes than may wait", {most / 2, most / 2, most / 2}, 2},
        {"one answer as large as all", {10, 20, most}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FetchedAnswers answers(limits);
        std::vector<std::string> names;
        for (const std::size_t size : c.sizes) names.push_back(answers.keep(Bytes(size), t0));
        EXPECT_EQ(answers.waiting(), c.left);
        EXPECT_LE(answers.waiting_bytes(), most);
        // Only the last c.left names still give their bytes; the older ones were let go.
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(answers.take(names[i], t0).has_value(), i >= names.size() - c.left) << i;
    }

    FetchedAnswers answers(limits);
    const auto early = answers.keep(Bytes(5), t0);
    const auto later = answers.keep(Bytes(5), t0 + limits.wait / 2);
    // The early answer has waited the whole limit and goes; the later one has waited half of it
    // and stays.
    answers.expire(t0 + limits.wait);
    EXPECT_EQ(answers.waiting(), 1u);
    EXPECT_FALSE(answers.take(early, t0 + limits.wait));
    // At twice the limit the later answer has waited one and a half limits.
    EXPECT_FALSE(answers.take(later, t0 + limits.wait * 2))
        << "taking lets go of what has waited too long first";
    EXPECT_EQ(answers.waiting_bytes(), 0u);
}

}  // namespace
}  // namespace corvane::shell
