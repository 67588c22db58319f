// File reads' bytes offered to the served page at one-time addresses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc/read_outlets.h"

namespace corvane::shell {
namespace {

using Clock = ReadOutlets::Clock;
using Bytes = std::vector<std::uint8_t>;
using End = Outlet::End;

// Everything the taker gets until the outlet stops giving, and how it ended.
std::pair<Bytes, End> drain(Outlet& outlet) {
    Bytes got;
    for (;;) {
        auto next = outlet.next([] {});
        if (!next.piece) return {got, next.end};
        got.insert(got.end(), next.piece->begin(), next.piece->end());
    }
}

TEST(ReadOutlets, EachIsTakenOnceByItsUnguessableName) {
    ReadOutlets outlets;
    const auto a = outlets.open("main");
    const auto b = outlets.open("main");
    EXPECT_EQ(a.name.size(), 32u);
    EXPECT_EQ(a.name.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a.name, b.name);
    for (const std::string& other :
         {std::string(), a.name.substr(1), a.name + "0", std::string(32, '0')})
        EXPECT_FALSE(outlets.take(other)) << other;
    EXPECT_EQ(outlets.take(a.name), a.outlet);
    EXPECT_FALSE(outlets.take(a.name)) << "once only";
    EXPECT_EQ(outlets.waiting(), 1u);
}

// The taker gets the pieces in order and how the read ended: after the
// last piece for a success, at once for a failure (what was queued is
// dropped, so a short read is never taken for the whole file).
TEST(ReadOutlets, TheTakerGetsThePiecesThenTheEnd) {
    struct Case {
        const char* what;
        bool ok;
        Bytes got;
        End end;
    };
    const Case cases[] = {
        {"read whole", true, {1, 2, 3}, End::Done},
        {"failed midway", false, {}, End::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReadOutlets outlets;
        auto opened = outlets.open("main");
        opened.outlet->push({1, 2});
        opened.outlet->push({});
        opened.outlet->push({3});
        opened.outlet->finish(c.ok);
        opened.outlet->push({4});
        const auto [got, end] = drain(*outlets.take(opened.name));
        EXPECT_EQ(got, c.got);
        EXPECT_EQ(end, c.end);
    }
}

TEST(ReadOutlets, ATakerWaitingIsWokenOnceByTheNextPieceOrTheEnd) {
    for (const bool piece : {true, false}) {
        SCOPED_TRACE(piece ? "a piece" : "the end");
        Outlet outlet;
        int woken = 0;
        const auto next = outlet.next([&] { ++woken; });
        EXPECT_FALSE(next.piece);
        EXPECT_EQ(next.end, End::Open);
        if (piece) outlet.push({7});
        outlet.finish(true);
        EXPECT_EQ(woken, 1);
    }
}

// Bytes nobody takes cannot pile up: an outlet not taken in time, beyond
// the count, or of a page that went away, lets go of its pieces and drops
// those to come; its name is then refused.
TEST(ReadOutlets, WhatIsNeverTakenIsBoundedAndLetGo) {
    using std::chrono::seconds;
    const auto t0 = Clock::now();
    const ReadOutlets::Limits limits{3, seconds(60)};
    ReadOutlets outlets(limits);
    auto expired = outlets.open("main", t0);
    auto oldest = outlets.open("main", t0 + seconds(59));
    auto other_page = outlets.open("main-2", t0 + seconds(59));
    for (auto* o : {&expired, &oldest, &other_page}) o->outlet->push(Bytes(10, 1));
    EXPECT_EQ(oldest.outlet->queued_bytes(), 10u);
    outlets.close_window("main-2");
    auto kept = outlets.open("main", t0 + seconds(60));  // `expired` has waited its time
    outlets.open("main", t0 + seconds(60));
    outlets.open("main", t0 + seconds(60));  // beyond the count: `oldest` gives way
    EXPECT_EQ(outlets.waiting(), limits.waiting);
    for (const auto* gone : {&expired, &oldest, &other_page}) {
        EXPECT_FALSE(outlets.take(gone->name, t0 + seconds(60)));
        gone->outlet->push(Bytes(10, 2));
        EXPECT_EQ(gone->outlet->queued_bytes(), 0u);
        EXPECT_EQ(drain(*gone->outlet).second, End::Abandoned);
    }
    EXPECT_TRUE(outlets.take(kept.name, t0 + seconds(60)));
}

}  // namespace
}  // namespace corvane::shell
