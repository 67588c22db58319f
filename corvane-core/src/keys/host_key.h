#pragma once

// What the known-hosts check and the SSH connections share: a server's
// public key, the question put to the user about it, and the callback that
// carries that question to the page.

#include <cstdint>
#include <functional>
#include <string>

#include "util/oneshot.h"

namespace corvane {

// A public key as the SSH wire encoding (the blob) with its algorithm name,
// e.g. "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa".
struct PublicKey {
    std::string algorithm;
    std::string blob;
    bool operator==(const PublicKey&) const = default;
};

struct HostKeyQuery {
    std::string host;  // as configured, not the known_hosts name
    std::uint16_t port = 22;
    std::string key_type;
    std::string fingerprint_sha256;
    bool changed = false;
};

// Puts a question to the user and returns at once with the channel on which
// the answer arrives: true accepts; false, or a channel closed without an
// answer, rejects. Safe to call from any thread; copies share one state.
using HostKeyPromptCallback = std::function<OneshotReceiver<bool>(const HostKeyQuery&)>;

}  // namespace corvane
