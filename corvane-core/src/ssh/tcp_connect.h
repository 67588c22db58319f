#pragma once

// Our own TCP connect for SSH connections: the system resolver, every
// address tried in order within one time limit, TCP no-delay on the
// connected socket.

#include <chrono>
#include <cstdint>
#include <string>

#include "util/core_error.h"
#include "util/unique_fd.h"

namespace corvane {

// The text of an attempt that ran out of time ("ssh error: ...").
inline constexpr const char* kServerTimeoutText = "timed out waiting for the server";
inline CoreError server_timeout() {
    return CoreError::ssh(kServerTimeoutText);
}

// Sends small writes at once instead of holding one back until the peer
// acknowledges the last (which, against a delayed acknowledgement, costs up
// to 40 ms). Every TCP socket we open or accept gets it; a failure to set it
// is not worth failing the socket for.
void set_no_delay(int fd);

// Connects a blocking socket to `host` (a name or an address literal) and
// `port`, trying each address in turn until `deadline`, which covers them
// all. Failures are `CoreError::Ssh`: the resolver's text, "could not
// resolve to any address", the last address's connect error, or
// kServerTimeoutText.
Result<UniqueFd> tcp_connect(
    const std::string& host, std::uint16_t port,
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

}  // namespace corvane
