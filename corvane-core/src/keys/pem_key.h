#pragma once

// Private keys in OpenSSL's PEM forms: PKCS#8 (plain or encrypted), PKCS#1
// RSA and SEC1 EC (plain or with the legacy encryption header).

#include <optional>
#include <string>
#include <string_view>

#include "keys/private_key.h"
#include "util/core_error.h"

namespace corvane {

bool is_pem_private_key(std::string_view text);

Result<PrivateKey> decode_pem_private_key(std::string_view text,
                                          const std::optional<std::string>& passphrase);

}  // namespace corvane
