#pragma once

// SSH servers other than OpenSSH's sshd, each started on 127.0.0.1 for one
// test: dropbear, and tinysshd run per connection by tcpserver. Both log
// the rig's test user in with an ed25519 key made for the instance (added
// to the user's ~/.ssh/authorized_keys while the instance lives; dropbear
// also takes the user's password) and serve SFTP through OpenSSH's
// sftp-server. A test skips when `unavailable` names what is missing.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ssh/connect_target.h"

namespace corvane::testing {

class PeerServer {
  public:
    enum class Kind { Dropbear, Tinysshd };

    // What this machine lacks to run `kind` (none: it can run).
    static std::optional<std::string> unavailable(Kind kind);

    // Throws std::runtime_error when the server cannot be started.
    explicit PeerServer(Kind kind);
    ~PeerServer();
    PeerServer(const PeerServer&) = delete;
    PeerServer& operator=(const PeerServer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    // The client key authorized for the user.
    const std::filesystem::path& key() const { return key_; }

    ConnectTarget key_target() const;
    ConnectTarget password_target() const;

    // The server's standard error (dropbear's log; tinysshd's messages).
    std::string log() const;
    std::size_t log_count(std::string_view needle) const;

  private:
    void start();
    void stop();

    Kind kind_;
    std::filesystem::path dir_;
    std::filesystem::path key_;
    std::filesystem::path authorized_keys_;
    std::string public_line_;
    std::string user_;
    std::string password_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace corvane::testing
