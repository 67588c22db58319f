#pragma once

// The one set of SSH client settings every connection uses, and how it maps
// onto a libssh session.

#include <chrono>
#include <cstdint>

#include <libssh/libssh.h>

#include "util/core_error.h"

namespace corvane {

struct ClientSettings {
    // Closes a connection from which nothing has arrived for this long.
    std::chrono::milliseconds inactivity_timeout = std::chrono::seconds(3600);
    // After this long without anything from the server a keepalive request
    // goes out; 0 turns keepalives off.
    std::chrono::milliseconds keepalive_interval = std::chrono::seconds(30);
    // Keepalive requests left unanswered before the connection is closed.
    unsigned keepalive_max = 3;
    // From the TCP connect until the server's host key is in hand, and
    // from the user's answer until authentication ends, an attempt gets
    // this long in all (the wait for the user's host-key answer does not
    // count); each hop of a jump route gets its own.
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
    std::uint64_t rekey_bytes = 1ull << 30;
    std::chrono::seconds rekey_time = std::chrono::seconds(3600);
};

// Algorithm preferences, most preferred first. The key-exchange list lacks
// what libssh 0.10 does not implement (mlkem768x25519-sha256, group17,
// group15); libssh adds the ext-info-c and strict-kex client markers.
inline constexpr const char* kKeyExchangeAlgorithms =
    "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
    "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group14-sha256";
inline constexpr const char* kHostKeyAlgorithms =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,"
    "rsa-sha2-256,ssh-rsa";
inline constexpr const char* kCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
inline constexpr const char* kMacs =
    "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";
inline constexpr const char* kCompression = "none,zlib,zlib@openssh.com";

// Makes `session` hermetic (no ~/.ssh/config, no known_hosts of libssh's
// own: only our check decides) and applies the settings and algorithm
// lists. `fd` is the connected byte stream the session runs over; libssh
// closes it only when the peer ends the connection (see
// release_if_closed).
Result<void> apply_client_settings(ssh_session session, const ClientSettings& settings, int fd);

}  // namespace corvane
