#include "keys/pem_key.h"

#include <array>
#include <cstring>

#include <openssl/err.h>
#include <openssl/pem.h>

#include "util/openssl_util.h"

namespace corvane {

namespace {

constexpr std::array<std::string_view, 4> kLabels = {
    "-----BEGIN PRIVATE KEY-----",
    "-----BEGIN ENCRYPTED PRIVATE KEY-----",
    "-----BEGIN RSA PRIVATE KEY-----",
    "-----BEGIN EC PRIVATE KEY-----",
};

struct PassphraseSource {
    const std::optional<std::string>* passphrase;
    bool asked = false;
};

// Hands OpenSSL the passphrase; with none it refuses rather than letting
// OpenSSL prompt on a terminal.
int passphrase_callback(char* buf, int size, int /*rwflag*/, void* u) {
    auto* src = static_cast<PassphraseSource*>(u);
    src->asked = true;
    if (!*src->passphrase) return -1;
    const std::string& p = **src->passphrase;
    if (p.size() > static_cast<std::size_t>(size)) return -1;
    std::memcpy(buf, p.data(), p.size());
    return static_cast<int>(p.size());
}

}  // namespace

bool is_pem_private_key(std::string_view text) {
    for (auto label : kLabels)
        if (text.find(label) != std::string_view::npos) return true;
    return false;
}

Result<PrivateKey> decode_pem_private_key(std::string_view text,
                                          const std::optional<std::string>& passphrase) {
    ossl::Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) return fail(CoreError::key("out of memory"));
    PassphraseSource src{&passphrase};
    ERR_clear_error();
    ossl::Pkey pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, passphrase_callback, &src));
    if (!pkey) {
        ERR_clear_error();
        if (src.asked && !passphrase)
            return fail(CoreError::key("the key is encrypted and needs a passphrase"));
        if (src.asked) return fail(CoreError::key("wrong passphrase or damaged key"));
        return fail(CoreError::key("unreadable PEM private key"));
    }
    return private_key_from_evp(pkey.get(), {});
}

}  // namespace corvane
