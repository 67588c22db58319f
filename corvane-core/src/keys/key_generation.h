#pragma once

// New key pairs and keys imported from files, handed to the key store.
// The failure is the text the command answers. Asking for a background
// sync after a success is the caller's part.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "keys/key_store.h"
#include "keys/private_key.h"
#include "util/core_error.h"

namespace corvane {

inline constexpr std::uint64_t kDefaultRsaBits = 3072;
inline constexpr std::uint64_t kMinRsaBits = 1024;
inline constexpr std::uint64_t kMaxRsaBits = 16384;

// kind "ed25519" or "rsa" (exactly); rsa_bits only for "rsa" (3072 when
// absent). A passphrase, even an empty one, encrypts the stored file.
Result<KeyEntry> generate_key(const std::filesystem::path& data_dir, std::string_view name,
                              std::string_view kind, std::optional<std::uint64_t> rsa_bits,
                              const std::optional<std::string>& passphrase);

// Decodes the file with the passphrase and stores it unencrypted.
Result<KeyEntry> import_key(const std::filesystem::path& data_dir, std::string_view name,
                            const std::string& path, const std::optional<std::string>& passphrase);

// A fresh key pair with an empty comment (CoreError::SshKey).
Result<PrivateKey> generate_ed25519();
Result<PrivateKey> generate_rsa(std::uint64_t bits);

}  // namespace corvane
