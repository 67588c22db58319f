#pragma once

// Logs a freshly handshaken connection in with exactly one request.

#include <libssh/libssh.h>

#include "ssh/connect_target.h"
#include "util/core_error.h"

namespace corvane {

// Asks for the user-authentication service and reads the answer, and with
// it what the server sent before it: its "server-sig-algs" list. Call it
// before `authenticate`. libssh names a key's algorithm before its own
// service request and signs after it, so a list still unread then gave the
// request ssh-rsa and the signature rsa-sha2-512, which strict servers
// refuse. Blocking: runs on the connection's owner thread.
Result<void> request_auth_service(ssh_session session);

// Sends the one authentication request the target's credentials call for
// (password, or public key; never "none" first, never a fallback) and
// reads the answer. A rejection, partial success included, is
// "authentication failed"; an unreadable key fails before the request is
// sent. Blocking: runs on the connection's owner thread.
Result<void> authenticate(ssh_session session, const ConnectTarget& target);

}  // namespace corvane
