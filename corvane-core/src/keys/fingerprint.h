#pragma once

// The fingerprint text by which a public key is shown to the user, and the
// rows of the known-hosts list.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "keys/host_key.h"

namespace corvane {

// "SHA256:" and the unpadded base64 of the SHA-256 of the key's blob.
std::string fingerprint_sha256(const PublicKey& key);

struct KnownHostInfo {
    std::string host;      // the line's first field as written
    std::string key_type;  // the line's second field as written
    std::string fingerprint_sha256;
    bool operator==(const KnownHostInfo&) const = default;
};

// The row for one known_hosts line, or nothing for a blank, comment or
// hashed line, or one whose fields do not form a key of the named type.
std::optional<KnownHostInfo> public_key_fingerprint(std::string_view line);

nlohmann::ordered_json to_json(const KnownHostInfo& row);

}  // namespace corvane
