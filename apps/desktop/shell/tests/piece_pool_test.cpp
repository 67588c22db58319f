// Buffers for a streamed read's pieces, handed back once written.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ipc/piece_pool.h"

namespace corvane::shell {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PiecePool, AWrittenPieceComesBackEmptyWithItsRoomUpToTheBound) {
    PiecePool pool(64, 2);
    Bytes fresh = pool.take();
    EXPECT_TRUE(fresh.empty());
    EXPECT_EQ(fresh.capacity(), 64u);

    // A written piece comes back empty: a reader appends to what it takes.
    std::vector<Bytes> written(3);
    for (auto& piece : written) {
        piece = pool.take();
        piece.assign(64, 0xab);
    }
    const std::uint8_t* first = written[0].data();
    for (auto& piece : written) pool.give(std::move(piece));
    EXPECT_EQ(pool.kept(), 2u);  // the third is freed
    Bytes again = pool.take();
    Bytes other = pool.take();
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(again.capacity(), 64u);
    EXPECT_TRUE(again.data() == first || other.data() == first);
    EXPECT_EQ(pool.kept(), 0u);

    // Only buffers of the pool's size are kept: a grown or a foreign one
    // would be held at its own size.
    for (Bytes odd : {Bytes(), Bytes(128, 1), Bytes(16, 1)}) pool.give(std::move(odd));
    EXPECT_EQ(pool.kept(), 0u);
}

}  // namespace
}  // namespace corvane::shell
