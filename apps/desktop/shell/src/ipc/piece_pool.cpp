#include "ipc/piece_pool.h"

#include "ipc/page_frames.h"

namespace corvane::shell {

std::vector<std::uint8_t> PiecePool::take() {
    {
        std::lock_guard lock(mu_);
        if (!kept_.empty()) {
            auto piece = std::move(kept_.back());
            kept_.pop_back();
            return piece;
        }
    }
    std::vector<std::uint8_t> piece;
    piece.reserve(piece_);
    return piece;
}

void PiecePool::give(std::vector<std::uint8_t> piece) {
    // Only a buffer of the pool's size: a larger one would stay held.
    if (piece.capacity() != piece_) return;
    piece.clear();
    std::lock_guard lock(mu_);
    if (kept_.size() < keep_) kept_.push_back(std::move(piece));
}

std::size_t PiecePool::kept() const {
    std::lock_guard lock(mu_);
    return kept_.size();
}

PiecePool& read_pieces() {
    // Enough for the pieces between the reader and the page's socket while
    // the page keeps up (4 MiB held at most).
    static PiecePool pool(kStreamPiece, 8);
    return pool;
}

}  // namespace corvane::shell
