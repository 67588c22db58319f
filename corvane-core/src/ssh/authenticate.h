#pragma once

// Logs a freshly handshaken connection in with exactly one request.

#include <libssh/libssh.h>

#include "ssh/connect_target.h"
#include "util/core_error.h"

namespace corvane {

// Sends the one authentication request the target's credentials call for
// (password, or public key; never "none" first, never a fallback) and
// reads the answer. A rejection, partial success included, is
// "authentication failed"; an unreadable key fails before anything is
// sent. Blocking: runs on the connection's owner thread.
Result<void> authenticate(ssh_session session, const ConnectTarget& target);

}  // namespace corvane
