#pragma once

// Turns libssh's key objects into `PublicKey` values (algorithm name and
// wire blob).

#include <optional>
#include <string>
#include <string_view>

#include <libssh/libssh.h>

#include "core_error.h"
#include "host_key.h"

namespace corvane {

// Standard base64 with padding; nullopt when the text is not base64.
std::optional<std::string> decode_base64(std::string_view text);

// The algorithm name a wire blob starts with ("ssh-ed25519", ...).
std::optional<std::string> blob_algorithm(std::string_view blob);

// The public half of `key` (a public or a private key).
std::optional<PublicKey> public_key_of(ssh_key key);

}  // namespace corvane
