#pragma once

// The OpenSSH private-key format ("openssh-key-v1" in a PEM block labelled
// "OPENSSH PRIVATE KEY"): our writer, plain or "aes256-ctr" with the
// "bcrypt" KDF, and our reader for plain and encrypted files.

#include <optional>
#include <string>
#include <string_view>

#include "keys/host_key.h"
#include "keys/private_key.h"
#include "util/core_error.h"
#include "util/secret.h"

namespace corvane {

// A private key as its file holds it: the private section plain, or
// encrypted under `cipher` with a key derived by `kdf`.
struct OpensshPrivateKey {
    PublicKey public_key;
    std::string comment;  // inside the private section; kept here for the public line
    std::string cipher = "none";
    std::string kdf = "none";
    std::string kdf_options;       // bcrypt: string salt, uint32 rounds
    SecretString private_section;  // padded; ciphertext when encrypted
    std::string auth_tag;          // AEAD ciphers only

    bool encrypted() const { return cipher != "none"; }
};

inline constexpr unsigned kBcryptRounds = 16;
inline constexpr std::size_t kBcryptSaltBytes = 16;

// The plain file form, with fresh check integers.
OpensshPrivateKey plain_openssh_key(const PrivateKey& key);

// The "aes256-ctr"/"bcrypt" form (16 rounds, a fresh 16-byte salt and
// fresh check integers). Fails with CoreError::SshKey.
Result<OpensshPrivateKey> encrypt_openssh_key(const PrivateKey& key, std::string_view passphrase);

// The file text: PEM lines of 70 base64 characters, LF line ends, an LF
// after the end line.
SecretString openssh_pem(const OpensshPrivateKey& key);

// Whether the text holds an OpenSSH private-key block.
bool is_openssh_pem(std::string_view text);

// Reads the file structure without decrypting (CoreError::Key).
Result<OpensshPrivateKey> parse_openssh_pem(std::string_view text);

// The plain private section (check integers, key, comment, padding);
// decrypts with the passphrase when the key is encrypted.
Result<SecretString> openssh_private_section(const OpensshPrivateKey& key,
                                             const std::optional<std::string>& passphrase);

// Reads and, when needed, decrypts a whole file (CoreError::Key).
Result<PrivateKey> decode_openssh_private_key(std::string_view text,
                                              const std::optional<std::string>& passphrase);

}  // namespace corvane
