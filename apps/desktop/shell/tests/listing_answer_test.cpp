// A listing's answer where the transport carries its pieces: a piece goes
// once it is full, or once a batch ends after it has waited; the answer
// follows the last piece with the count and the paths' prefix; a failure
// after pieces went is the call's error. The pieces read back as the entries.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "files/listing_pieces.h"
#include "ipc/listing_answer.h"

namespace corvane::shell {

namespace {

using namespace std::chrono_literals;

// What the page gets: the stream's opening, each piece, the answer.
struct Page {
    std::vector<std::string> said;
    std::vector<std::vector<std::uint8_t>> pieces;

    Responder responder() {
        Responder::StreamSink listing{
            [this](std::uint64_t) {
                said.push_back("opened");
                return std::uint32_t{7};
            },
            [this](std::uint32_t stream, std::vector<std::uint8_t> piece) {
                said.push_back("piece " + std::to_string(stream));
                pieces.push_back(std::move(piece));
            }};
        return Responder(
            [this](bool ok, std::string text) { said.push_back((ok ? "ok " : "err ") + text); }, {},
            {}, std::move(listing));
    }

    std::vector<files::SftpEntry> entries(std::string_view prefix) const {
        std::vector<files::SftpEntry> out;
        for (const auto& p : pieces) EXPECT_TRUE(files::read_piece(p, prefix, out));
        return out;
    }
};

files::PieceEntry named(const std::string& name) {
    return {name, false, false, name.size(), std::nullopt, std::nullopt};
}

TEST(ListingAnswer, PiecesGoWhenFullOrWhenTheyHaveWaitedAndTheAnswerFollows) {
    Page page;
    ListingAnswer answer(page.responder(), "/d/");
    std::vector<std::string> names;
    for (std::size_t i = 0; i < files::listing_piece::kFullEntries + 2; ++i)
        names.push_back("n" + std::to_string(i));
    for (const auto& n : names) answer.add(named(n));
    // The full piece went at once; the rest waits for more or for time.
    answer.batch_done();
    EXPECT_EQ(page.said, (std::vector<std::string>{"opened", "piece 7"}));
    std::this_thread::sleep_for(ListingAnswer::kPieceWait + 50ms);
    answer.batch_done();
    EXPECT_EQ(page.said.size(), 3u);
    answer.add(named("last"));
    names.push_back("last");
    answer.finish();
    EXPECT_EQ(page.said, (std::vector<std::string>{"opened", "piece 7", "piece 7", "piece 7",
                                                   R"(ok {"count":8195,"prefix":"/d/"})"}));
    std::vector<std::string> got;
    for (const auto& e : page.entries("/d/")) got.push_back(e.name);
    EXPECT_EQ(got, names);
}

TEST(ListingAnswer, AnEmptyFolderIsItsAnswerAloneAndAFailureIsTheCallsError) {
    Page empty;
    ListingAnswer(empty.responder(), "/e/").finish();
    EXPECT_EQ(empty.said, (std::vector<std::string>{"opened", R"(ok {"count":0,"prefix":"/e/"})"}));

    Page failing;
    ListingAnswer answer(failing.responder(), "/f\xff/");
    for (int i = 0; i < 3; ++i) answer.add(named("x"));
    std::this_thread::sleep_for(ListingAnswer::kPieceWait + 50ms);
    answer.batch_done();
    answer.add(named("y"));
    answer.fail(CoreError::sftp("connection lost"));
    EXPECT_EQ(failing.said, (std::vector<std::string>{"opened", "piece 7",
                                                      R"(err "sftp error: connection lost")"}));
}

}  // namespace

}  // namespace corvane::shell
