#pragma once

// bcrypt-pbkdf: the key derivation of passphrase-protected OpenSSH private
// keys (a PBKDF2-like construction over bcrypt with SHA-512). OpenSSL 3
// keeps Blowfish only in its legacy provider, so the cipher is our own.

#include <cstdint>
#include <span>
#include <string_view>

namespace corvane {

// Fills `out` (1 to 1024 bytes) from the passphrase and salt. False for
// zero rounds or an output size out of range.
bool bcrypt_pbkdf(std::string_view passphrase, std::span<const std::uint8_t> salt, unsigned rounds,
                  std::span<std::uint8_t> out);

}  // namespace corvane
