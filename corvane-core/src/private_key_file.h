#pragma once

// Reads a private-key file for authentication.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core_error.h"
#include "host_key.h"
#include "ssh_handles.h"

namespace corvane {

struct LoadedPrivateKey {
    SshKeyPtr key;  // decrypted, ready to sign
    PublicKey public_key;
};

// Reads and decrypts the key file. Failures are `CoreError::Key`: the
// operating system's text when the file cannot be read, otherwise a text
// saying the key could not be decoded. Never asks on a terminal.
Result<LoadedPrivateKey> load_private_key_file(const std::filesystem::path& path,
                                               std::optional<std::string_view> passphrase);

}  // namespace corvane
