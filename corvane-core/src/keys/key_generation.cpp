#include "keys/key_generation.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "keys/key_decoder.h"
#include "keys/openssh_key.h"
#include "util/openssl_util.h"
#include "util/random.h"
#include "util/try.h"

namespace corvane {

Result<PrivateKey> generate_ed25519() {
    SecretString seed(std::string(32, '\0'));
    fill_random({reinterpret_cast<std::uint8_t*>(seed.get().data()), seed.get().size()});
    auto key = ed25519_private_key(seed.get(), {});
    if (!key) return fail(CoreError::ssh_key(key.error().detail()));
    return key;
}

Result<PrivateKey> generate_rsa(std::uint64_t bits) {
    if (bits < kMinRsaBits)
        return fail(CoreError::ssh_key("key size too small (at least " +
                                       std::to_string(kMinRsaBits) + " bits)"));
    if (bits > kMaxRsaBits)
        return fail(CoreError::ssh_key("key size too large (at most " +
                                       std::to_string(kMaxRsaBits) + " bits)"));
    // OpenSSL's generator is seeded from the system random source.
    ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1 ||
        EVP_PKEY_generate(ctx.get(), &raw) != 1)
        return fail(CoreError::ssh_key(ossl::last_error("RSA key generation failed")));
    ossl::Pkey pkey(raw);
    auto key = private_key_from_evp(pkey.get(), {});
    if (!key) return fail(CoreError::ssh_key(key.error().detail()));
    return key;
}

Result<KeyEntry> generate_key(const std::filesystem::path& data_dir, std::string_view name,
                              std::string_view kind, std::optional<std::uint64_t> rsa_bits,
                              const std::optional<std::string>& passphrase) {
    if (kind != "ed25519" && kind != "rsa")
        return fail(CoreError::text("unknown key kind: " + std::string(kind)));
    auto key = CORVANE_TRY(kind == "ed25519" ? generate_ed25519()
                                             : generate_rsa(rsa_bits.value_or(kDefaultRsaBits)));
    auto file = CORVANE_TRY(passphrase ? encrypt_openssh_key(key, *passphrase)
                                       : Result<OpensshPrivateKey>(plain_openssh_key(key)));
    return store_key(data_dir, name, file);
}

Result<KeyEntry> import_key(const std::filesystem::path& data_dir, std::string_view name,
                            const std::string& path, const std::optional<std::string>& passphrase) {
    auto text = CORVANE_TRY(read_key_file(path));
    auto key = CORVANE_TRY(decode_private_key_pair(text.get(), passphrase));
    return store_key(data_dir, name, plain_openssh_key(key));
}

}  // namespace corvane
