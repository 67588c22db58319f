#include "ssh_public_key.h"

#include <openssl/evp.h>

#include "ssh_handles.h"

namespace corvane {

std::optional<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t len = static_cast<std::size_t>(n);
    if (!text.empty() && text.back() == '=') --len;
    if (text.size() > 1 && text[text.size() - 2] == '=') --len;
    out.resize(len);
    return out;
}

std::optional<std::string> blob_algorithm(std::string_view blob) {
    if (blob.size() < 4) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(blob.data());
    const std::size_t len = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                            (std::size_t{p[2]} << 8) | std::size_t{p[3]};
    if (len == 0 || len > blob.size() - 4) return std::nullopt;
    return std::string(blob.substr(4, len));
}

std::optional<PublicKey> public_key_of(ssh_key key) {
    char* raw = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &raw) != SSH_OK || raw == nullptr) return std::nullopt;
    const SshCharPtr b64(raw);
    auto blob = decode_base64(b64.get());
    if (!blob) return std::nullopt;
    auto algorithm = blob_algorithm(*blob);
    if (!algorithm) return std::nullopt;
    return PublicKey{std::move(*algorithm), std::move(*blob)};
}

}  // namespace corvane
