#pragma once

// Our own TCP connect for SSH connections: the system resolver, every
// address tried in order, TCP no-delay on the connected socket.

#include <cstdint>
#include <string>

#include "util/core_error.h"
#include "util/unique_fd.h"

namespace corvane {

// Connects a blocking socket to `host` (a name or an address literal) and
// `port`. Failures are `CoreError::Ssh`: the resolver's text, "could not
// resolve to any address", or the last address's connect error.
Result<UniqueFd> tcp_connect(const std::string& host, std::uint16_t port);

}  // namespace corvane
