#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "ssh/stream_window.h"

using namespace corvane;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t MiB = 1u << 20;

TEST(StreamWindow, FollowsTheRoundTripBetweenTheFloorAndWhatWasAsked) {
    struct Case {
        std::uint32_t asked;
        std::chrono::nanoseconds round_trip;
        std::uint32_t want;
    };
    const Case cases[] = {
        // Loopback: the floor, not the 16 MiB asked for.
        {16 * MiB - 1, 200us, 2 * MiB - 1},
        {16 * MiB - 1, 0ns, 2 * MiB - 1},
        // 5 ms needs 1 MiB at the rate: still the floor.
        {8 * MiB, 5ms, 2 * MiB - 1},
        // A 30 ms link needs 6 MiB at the rate; a long one all that was asked.
        {16 * MiB - 1, 30ms, 6 * MiB},
        {16 * MiB - 1, 2s, 16 * MiB - 1},
        // Asked below the floor (a terminal's 2 MiB): as asked, however short
        // the round trip.
        {2 * MiB - 1, 200us, 2 * MiB - 1},
        {2 * MiB - 1, 1s, 2 * MiB - 1},
        // A need of exactly a power of two stays just below it.
        {16 * MiB - 1, 40ms, 8 * MiB - 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stream_window(c.asked, c.round_trip), c.want)
            << c.asked << " bytes asked, round trip " << c.round_trip.count() << " ns";
    }
}

}  // namespace
