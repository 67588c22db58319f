#pragma once

// SSH servers of several makes on 127.0.0.1 (a C++ face on
// tests/fixtures/peers/rig): OpenSSH's sshd with its default session
// limit, dropbear, tinysshd and the tests' own server on asyncssh. Each
// has its own folder, port, ed25519 host key, home folder and log; it is
// stopped and removed with the object. Failures throw std::runtime_error.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "keys/host_key.h"

namespace corvane::testing {

enum class PeerKind { Sshd, Dropbear, Tinysshd, Asyncssh };

// What a server may not offer.
enum class PeerFeature { PasswordLogin, Forwarding };

// What the tests' own server says after the key exchange: its extensions
// (Late: held until the client asks for its first service, then sent
// before the answer), all of them but "server-sig-algs", or no extension
// message at all.
enum class ExtInfo { All, Late, NoSigAlgs, None };

std::string peer_name(PeerKind kind);
inline void PrintTo(PeerKind kind, std::ostream* os) {
    *os << peer_name(kind);
}

class Peer {
  public:
    // `ext_info` other than All is for the asyncssh server only.
    explicit Peer(PeerKind kind, ExtInfo ext_info = ExtInfo::All);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    PeerKind kind() const { return kind_; }
    std::string name() const { return peer_name(kind_); }
    std::uint16_t port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    PublicKey host_key() const;

    // The test user's home on this server, as a folder here: the server
    // reads its .ssh/authorized_keys, and the suites' files go there.
    const std::filesystem::path& home() const { return home_; }
    // A new empty folder under home() that the test user owns.
    std::filesystem::path folder(const std::string& name) const;
    // Hands `path` (with all it holds) to the test user.
    void give(const std::filesystem::path& path) const;
    // How the server's SFTP names a path under home().
    std::string remote(const std::filesystem::path& local) const;
    // Where the server's SFTP starts, as it names it.
    const std::string& sftp_home() const { return sftp_home_; }

    // A new client key (`type`: ed25519, ecdsa or rsa), authorized for the
    // test user.
    std::filesystem::path client_key(const std::string& name,
                                     const std::string& type = "ed25519") const;

    // Why the server does not offer `feature`; nothing when it does.
    std::optional<std::string> lacks(PeerFeature feature) const;

    std::string log() const;

  private:
    PeerKind kind_;
    std::filesystem::path dir_;
    std::filesystem::path home_;
    std::filesystem::path log_;
    std::uint16_t port_ = 0;
    std::string user_;
    std::string password_;
    std::string host_key_line_;
    std::string sftp_home_;
};

}  // namespace corvane::testing
