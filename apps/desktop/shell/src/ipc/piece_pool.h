#pragma once

// Buffers for a streamed read's pieces, handed back once they are written
// to the page. A fresh 512 KiB buffer costs a page fault every 4 KiB as the
// reader fills it, on the connection's thread that is also decrypting the
// file: about a quarter of that thread's time on a fast read. A few kept
// buffers, already touched, spare that. Thread-safe: pieces are filled on a
// connection's thread and written on the transport's.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace corvane::shell {

class PiecePool {
  public:
    PiecePool(std::size_t piece, std::size_t keep) : piece_(piece), keep_(keep) {}

    // An empty buffer with room for one piece: a kept one if there is one.
    std::vector<std::uint8_t> take();
    // A piece that was written; kept while fewer than `keep` are, else freed.
    void give(std::vector<std::uint8_t> piece);

    std::size_t kept() const;

  private:
    const std::size_t piece_;
    const std::size_t keep_;
    mutable std::mutex mu_;
    std::vector<std::vector<std::uint8_t>> kept_;
};

// The pieces of every read streamed to a served page (kStreamPiece each).
PiecePool& read_pieces();

}  // namespace corvane::shell
