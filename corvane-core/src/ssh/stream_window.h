#pragma once

// How large a stream channel's window is granted. A window much beyond what
// the round trip needs buys nothing and costs the server: sshd reads a
// command's output ahead as far as the window lets it, and once it holds a
// few MiB unsent it copies all of it again for every packet it adds
// (measured: 16 MiB windows on loopback ran at a tenth of the rate). The
// floor is what the sockets between us hold on loopback: with 4 MiB, sshd
// read ahead whenever our thread fell behind for a moment and then spent up
// to 30 times its usual CPU per byte.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace corvane {

// What a round trip needs at this rate, at least the floor.
inline constexpr double kStreamWindowRate = 200.0 * (1u << 20);  // bytes a second
inline constexpr std::uint32_t kStreamWindowFloor = 2u << 20;

// The window for a channel that asked for `asked` bytes on a connection
// whose requests were answered in `round_trip`: never more than asked,
// never below the floor unless asked for less, and never a power of two
// (libssh keeps a stream's bytes in one block of the next power of two
// above their count, which for a window of exactly 2^n would be twice it).
inline std::uint32_t stream_window(std::uint32_t asked, std::chrono::nanoseconds round_trip) {
    const double need =
        std::round(std::chrono::duration<double>(round_trip).count() * kStreamWindowRate);
    const double least = std::min(asked, kStreamWindowFloor);
    auto window = static_cast<std::uint32_t>(std::clamp<double>(need, least, asked));
    if (window > 1 && (window & (window - 1)) == 0) --window;
    return window;
}

}  // namespace corvane
