/*
 * Feeds a file read's bytes either into a stream of fixed-size pieces or into one gathered buffer,
 * a choice made once in expect from whether the responder streams. When streaming, bytes_ is the
 * current piece, taken from the shared piece pool and sent once it reaches kStreamPiece; finish
 * sends any partial piece before the streamed answer. expect must be called first, since streams_
 * stays false until then.
 */
#include "ipc/read_answer.h"

#include <algorithm>

#include "ipc/piece_pool.h"

namespace corvane::shell {

void ReadAnswer::expect(std::uint64_t size) {
    streams_ = answer_.streams();
    if (streams_) {
        stream_ = answer_.open_stream(size);
        return;
    }
    // Gathered whole: sized once, with a byte over, so a reader in place
    // sees the end without growing it.
    bytes_.reserve(static_cast<std::size_t>(size) + 1);
}

void ReadAnswer::add(std::span<const std::uint8_t> bytes) {
    if (!streams_) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return;
    }
    while (!bytes.empty()) {
        if (bytes_.capacity() == 0) bytes_ = read_pieces().take();
        // Example: with 500 KiB in the piece and 100 KiB arriving, 12 KiB fill it, it is sent, and
        // the other 88 KiB go into a fresh piece.
        const std::size_t n = std::min(bytes.size(), kStreamPiece - bytes_.size());
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        bytes = bytes.subspan(n);
        if (bytes_.size() == kStreamPiece) send_piece();
    }
}

std::vector<std::uint8_t>& ReadAnswer::room() {
    if (streams_ && bytes_.capacity() == 0) bytes_ = read_pieces().take();
    return bytes_;
}

std::size_t ReadAnswer::room_left() const {
    return streams_ ? kStreamPiece - bytes_.size() : kGatherStep;
}

void ReadAnswer::appended() {
    if (streams_ && bytes_.size() >= kStreamPiece) send_piece();
}

void ReadAnswer::send_piece() {
    answer_.stream_piece(stream_, std::move(bytes_));
    // After the move, bytes_ is reset to an empty vector with no capacity, so the next add or room
    // takes a fresh buffer from the pool.
    bytes_ = {};
}

void ReadAnswer::finish(bool truncated) {
    if (!streams_) return answer_.ok_read({std::move(bytes_), truncated});
    if (!bytes_.empty()) send_piece();
    answer_.ok_streamed(truncated);
}

void ReadAnswer::fail(std::string_view text) {
    // Bytes gathered or half-filled so far are dropped; only the error reaches the page.
    bytes_ = {};
    answer_.error(text);
}

void ReadAnswer::fail(const CoreError& e) {
    bytes_ = {};
    answer_.error(e);
}

}  // namespace corvane::shell
