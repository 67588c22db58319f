#pragma once

// Reads a socket option off a TCP connection another part of the program
// (or another process) holds, found by its two ports on loopback.

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace corvane::testing {

// Whether TCP_NODELAY is set on the socket of process `pid` whose own port
// is `local_port` and whose peer's is `peer_port`; nothing when no such
// socket is open there. Another process's socket is read through a copy of
// its descriptor (pidfd_getfd, which needs the right to trace it).
std::optional<bool> no_delay_of(pid_t pid, std::uint16_t local_port, std::uint16_t peer_port);

// The two ports of a connected socket: its own and its peer's.
struct PortPair {
    std::uint16_t local = 0, peer = 0;
};
PortPair ports_of(int fd);

}  // namespace corvane::testing
