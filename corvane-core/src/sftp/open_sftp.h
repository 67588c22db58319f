#pragma once

// The SFTP session of a registered session's connection, shared by every
// file command and transfer on it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sftp/sftp_client.h"
#include "util/core_error.h"

namespace corvane {
class SessionManager;
class SshClient;
}  // namespace corvane

namespace corvane::sftp {

// One connection's SFTP session: started at its first use, shared by every
// later use (requests are matched by id, many may be in flight), and
// started again at the next use after it stopped (its channel failed or
// closed) or when the options asked for differ. Uses that arrive while it
// starts wait for that start and get its outcome. A failed start is not
// kept.
class SharedSftp : public std::enable_shared_from_this<SharedSftp> {
  public:
    // `done` gets the running client on the connection's owner thread, or
    // the start's failure ("ssh error: " and libssh's text when no channel
    // opens, or the client's description).
    void use(std::shared_ptr<SshClient> ssh, const SftpOptions& options, SftpClient::Started done);

  private:
    void started(Result<std::shared_ptr<SftpClient>> client);

    std::mutex mu_;
    std::shared_ptr<SftpClient> client_;
    bool starting_ = false;
    std::vector<SftpClient::Started> waiting_;
};

// Looks the session up (nothing is sent for an id that is not registered:
// "session not found: " and the id) and hands over its connection's shared
// client (SharedSftp::use). The session record is held only for the
// look-up; the client keeps the connection, and the record keeps the
// client, so the session stays ready for the next command until it closes.
void open_sftp(const SessionManager& sessions, std::uint64_t session_id, const SftpOptions& options,
               SftpClient::Started done);

}  // namespace corvane::sftp
