#include "keys/fingerprint.h"

#include <vector>

#include <openssl/sha.h>

#include "json/record_fields.h"
#include "keys/ssh_key.h"
#include "util/base64.h"
#include "util/text_util.h"

namespace corvane {

namespace {

using json::as_text;
using json::field;

constexpr auto kKnownHostFields = json::table<KnownHostInfo>(
    "KnownHostInfo", field<&KnownHostInfo::host>("host", as_text),
    field<&KnownHostInfo::key_type>("keyType", as_text),
    field<&KnownHostInfo::fingerprint_sha256>("fingerprintSha256", as_text));

}  // namespace

std::string fingerprint_sha256(const PublicKey& key) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(key.blob.data()), key.blob.size(), digest);
    return "SHA256:" +
           base64::encode({reinterpret_cast<const char*>(digest), sizeof digest}, false);
}

std::optional<KnownHostInfo> public_key_fingerprint(std::string_view line) {
    line = text::trim_unicode_space(line);
    if (line.empty() || line.front() == '#' || line.front() == '|') return std::nullopt;
    const std::vector<std::string_view> fields = text::split_unicode_space(line, 3);
    if (fields.size() < 3) return std::nullopt;
    std::string joined(fields[1]);
    joined += ' ';
    joined += fields[2];
    auto parsed = parse_public_key_line(joined);
    if (!parsed) return std::nullopt;
    return KnownHostInfo{std::string(fields[0]), std::string(fields[1]),
                         fingerprint_sha256(parsed->key)};
}

nlohmann::ordered_json to_json(const KnownHostInfo& row) {
    return json::to_value(kKnownHostFields, row);
}

}  // namespace corvane
