#pragma once

// Bounded reads of a local file's head and tail. The file is opened
// without waiting (a FIFO has no writer to wait for) and must be a regular
// file: anything else fails at once with "not a regular file: " and the
// path as given, since a FIFO would block and a device never ends. No read
// gives more than kMostReadBytes, whatever `max_bytes` says.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "files/file_read_result.h"
#include "util/core_error.h"
#include "util/unique_fd.h"

namespace corvane::files {

// One head or tail read, done in pieces so that other work can run in
// between (the file thread's other commands).
class PieceRead {
  public:
    static constexpr std::size_t kPiece = 4u << 20;

    // At most `max_bytes` (capped) bytes from the start of the file;
    // `truncated` when the file holds more (one byte past the limit is read
    // to tell).
    static Result<PieceRead> head(std::string_view path, std::uint64_t max_bytes);
    // The bytes from size − `max_bytes` (capped; or the start) to the end
    // of the file, and never more than that many, however the file grows
    // during the read; `truncated` is always false.
    static Result<PieceRead> tail(std::string_view path, std::uint64_t max_bytes);

    // The bytes the read expects, from the file's size when it was opened.
    std::uint64_t expected() const { return expected_; }
    // Reads the next piece of at most `most` bytes and appends it to `out`;
    // false once the read is complete.
    Result<bool> next(std::vector<std::uint8_t>& out, std::size_t most = kPiece);
    bool truncated() const { return truncated_; }

  private:
    PieceRead(UniqueFd fd, std::uint64_t limit, std::uint64_t expected, bool probe)
        : fd_(std::move(fd)), limit_(limit), expected_(expected), probe_(probe) {}

    UniqueFd fd_;
    std::uint64_t limit_;
    std::uint64_t expected_;
    std::uint64_t done_ = 0;
    bool probe_;  // a head read: look one byte past the limit
    bool truncated_ = false;
};

// Whole reads, in one go.
Result<FileReadResult> read_local_file(std::string_view path, std::uint64_t max_bytes);
Result<FileReadResult> read_local_tail(std::string_view path, std::uint64_t max_bytes);

}  // namespace corvane::files
