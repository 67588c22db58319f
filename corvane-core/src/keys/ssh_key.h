#pragma once

// Public keys: SSH wire-encoded blobs and OpenSSH public-key lines.

#include <string>
#include <string_view>

#include "keys/host_key.h"
#include "util/core_error.h"

namespace corvane {

// Parses a public-key blob and checks its fields against the algorithm it
// names. Fails (CoreError::SshKey) for an unknown algorithm, a malformed
// field, or bytes left over after the key.
Result<PublicKey> parse_public_key_blob(std::string_view blob);

struct PublicKeyLine {
    PublicKey key;
    std::string comment;
};

// Parses "TYPE BASE64 [COMMENT]". TYPE must be the algorithm the blob names.
Result<PublicKeyLine> parse_public_key_line(std::string_view line);

// "TYPE BASE64", then " COMMENT" when the comment is not empty.
std::string public_key_line(const PublicKey& key, std::string_view comment = {});

}  // namespace corvane
