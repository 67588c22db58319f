#pragma once

// PuTTY private-key files (.ppk), versions 2 and 3, plain or encrypted
// with "aes256-cbc" (version 3 derives its keys with Argon2).

#include <optional>
#include <string>
#include <string_view>

#include "keys/private_key.h"
#include "util/core_error.h"

namespace corvane {

bool is_ppk(std::string_view text);

// Reads, checks the MAC of and, when needed, decrypts a PuTTY key file
// (CoreError::Key).
Result<PrivateKey> decode_ppk(std::string_view text, const std::optional<std::string>& passphrase);

}  // namespace corvane
