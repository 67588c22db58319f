// Head and tail reads of local files: whatever a caller asks, no read gives
// more than 64 MiB, and a read goes piece by piece.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "files/file_read_result.h"
#include "files/local_read.h"
#include "test_util.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// A file of `size` bytes, all zero but the last, which is 7.
void sparse_file(const fs::path& p, std::uint64_t size) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size - 1)), 0);
    ASSERT_EQ(::pwrite(fd, "\x07", 1, static_cast<off_t>(size - 1)), 1);
    ::close(fd);
}

TEST(LocalRead, NoReadGivesMoreThanItsCap) {
    TempDir dir;
    const fs::path big = dir / "big";
    ASSERT_NO_FATAL_FAILURE(sparse_file(big, 100 * kMiB));
    const std::uint64_t all = std::numeric_limits<std::uint64_t>::max();
    const struct {
        std::uint64_t max;
        std::uint64_t size;
        bool truncated;
    } rows[] = {{all, 64 * kMiB, true},
                {1ull << 62, 64 * kMiB, true},
                {64 * kMiB, 64 * kMiB, true},
                {10, 10, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.max);
        auto head = files::read_local_file(big.native(), row.max);
        ASSERT_TRUE(head) << head.error().to_string();
        EXPECT_EQ(head->data.size(), row.size);
        EXPECT_EQ(head->truncated, row.truncated);
        auto tail = files::read_local_tail(big.native(), row.max);
        ASSERT_TRUE(tail) << tail.error().to_string();
        ASSERT_EQ(tail->data.size(), row.size);
        EXPECT_EQ(tail->data.back(), 7);
        EXPECT_FALSE(tail->truncated);
    }
    // A file of exactly the cap is whole.
    const fs::path exact = dir / "exact";
    ASSERT_NO_FATAL_FAILURE(sparse_file(exact, 64 * kMiB));
    auto whole = files::read_local_file(exact.native(), all);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->data.size(), 64 * kMiB);
    EXPECT_FALSE(whole->truncated);
}

// The pieces together are the read; none is larger than asked for.
TEST(LocalRead, AReadGoesPieceByPiece) {
    TempDir dir;
    const fs::path file = dir / "f";
    std::string content(3 * kMiB + 5, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13);
    write_file(file, content);
    auto read = files::PieceRead::head(file.native(), 3 * kMiB + 1);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->expected(), 3 * kMiB + 1);
    files::FileReadJson text(read->expected());
    std::string got;
    int pieces = 0;
    std::vector<std::uint8_t> piece;
    piece.reserve(kMiB);
    for (;;) {
        piece.clear();
        auto more = read->next(piece, kMiB);
        ASSERT_TRUE(more);
        EXPECT_LE(piece.size(), kMiB);
        got.append(piece.begin(), piece.end());
        text.append(piece);
        if (!*more) break;
        ++pieces;
    }
    EXPECT_GE(pieces, 4);
    EXPECT_TRUE(read->truncated());
    EXPECT_EQ(got, content.substr(0, 3 * kMiB + 1));
    const std::vector<std::uint8_t> bytes(got.begin(), got.end());
    EXPECT_EQ(std::move(text).finish(true), files::file_read_result_json(bytes, true));
}

}  // namespace
