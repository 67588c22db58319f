#pragma once

// The one private-key decoder: key import and public-key authentication
// both read key files through it. It recognises the format from the text:
// OpenSSH (plain or encrypted), PKCS#8 (plain or encrypted), PKCS#1 RSA and
// SEC1 EC in PEM (plain or with the legacy encryption header), and PuTTY
// .ppk versions 2 and 3. A passphrase given for a plain key is ignored.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "keys/host_key.h"
#include "keys/private_key.h"
#include "util/core_error.h"
#include "util/secret.h"

namespace corvane {

struct DecodedPrivateKey {
    SecretString openssh_private;  // unencrypted openssh-key-v1 PEM text, importable by
                                   // libssh's ssh_pki_import_privkey_base64
    PublicKey public_key;
};

// Wrong or missing passphrases and unreadable or unknown files fail with
// CoreError::Key ("key error: ...").
Result<DecodedPrivateKey> decode_private_key_file(const std::filesystem::path& path,
                                                  const std::optional<std::string>& passphrase);
Result<DecodedPrivateKey> decode_private_key(std::string_view file_bytes,
                                             const std::optional<std::string>& passphrase);

// The decoded key itself, with its comment (empty for PEM forms).
Result<PrivateKey> decode_private_key_pair(std::string_view file_bytes,
                                           const std::optional<std::string>& passphrase);

// Key files are small; anything larger is not one.
inline constexpr std::size_t kMaxKeyFileBytes = 1u << 20;

// A key file's whole text. Every reader of a key file goes through here:
// the path must be absolute and free of NUL bytes, and name a regular file
// of at most kMaxKeyFileBytes (a device, FIFO or folder never blocks or
// floods the caller). Failures are CoreError::Key: "path holds a NUL
// byte", "path must be absolute: PATH", "not a regular file: PATH", "key
// file too large: PATH", or the system's text.
Result<SecretString> read_key_file(const std::filesystem::path& path);

}  // namespace corvane
