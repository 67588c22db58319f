#pragma once

// A new SFTP client for one file command, on a registered session's
// connection.

#include <cstdint>
#include <functional>
#include <memory>

#include "sftp/sftp_client.h"
#include "util/core_error.h"

namespace corvane {
class SessionManager;
}

namespace corvane::sftp {

// Looks the session up (nothing is sent for an id that is not registered:
// "session not found: " and the id), then starts a client on a new channel
// of its connection (SftpClient::start). The session record is held only
// for the look-up; the client keeps the connection, not the session. Every
// call opens a channel of its own; nothing is cached.
void open_sftp(const SessionManager& sessions, std::uint64_t session_id, const SftpOptions& options,
               SftpClient::Started done);

}  // namespace corvane::sftp
