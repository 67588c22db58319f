#include "keys/private_key.h"

#include <vector>

#include <openssl/core_names.h>
#include <openssl/crypto.h>

#include "keys/ec_curves.h"
#include "util/openssl_util.h"
#include "util/try.h"

namespace corvane {

namespace {

CoreError malformed(std::string_view algorithm) {
    return CoreError::key("malformed " + std::string(algorithm) + " private key");
}

std::string ed25519_public_blob(std::string_view pub) {
    wire::Writer w;
    w.string("ssh-ed25519");
    w.string(pub);
    return std::move(w.bytes());
}

std::string rsa_public_blob(std::string_view e, std::string_view n) {
    wire::Writer w(n.size() + e.size() + 32);
    w.string("ssh-rsa");
    w.mpint(e);
    w.mpint(n);
    return std::move(w.bytes());
}

std::string ecdsa_public_blob(const EcCurve& c, std::string_view q) {
    wire::Writer w;
    w.string(c.algorithm);
    w.string(c.name);
    w.string(q);
    return std::move(w.bytes());
}

// A big number's magnitude as a secret byte string.
SecretString bn_bytes(const BIGNUM* bn, int pad_to = 0) {
    const int n = pad_to ? pad_to : BN_num_bytes(bn);
    std::string out(static_cast<std::size_t>(n), '\0');
    if (n > 0) BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), n);
    return SecretString(std::move(out));
}

Result<ossl::Bn> bn_param(EVP_PKEY* pkey, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1)
        return fail(CoreError::key(ossl::last_error("incomplete private key")));
    return ossl::Bn(bn);
}

Result<PrivateKey> rsa_from_evp(EVP_PKEY* pkey, std::string comment) {
    // Keys of more than two primes have no OpenSSH form.
    BIGNUM* third = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_FACTOR3, &third) == 1) {
        BN_clear_free(third);
        return fail(CoreError::key("multi-prime RSA keys are not supported"));
    }
    static constexpr const char* kNames[] = {
        OSSL_PKEY_PARAM_RSA_N,       OSSL_PKEY_PARAM_RSA_E,
        OSSL_PKEY_PARAM_RSA_D,       OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
        OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2};
    std::vector<SecretString> parts;
    for (const char* name : kNames) {
        auto bn = CORVANE_TRY(bn_param(pkey, name));
        parts.push_back(bn_bytes(bn.get()));
    }
    return rsa_private_key(parts[0].get(), parts[1].get(), parts[2].get(), parts[3].get(),
                           parts[4].get(), parts[5].get(), std::move(comment));
}

Result<PrivateKey> ecdsa_from_evp(EVP_PKEY* pkey, std::string comment) {
    char group[64] = {};
    if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                       nullptr) != 1)
        return fail(CoreError::key("EC key without a named curve"));
    const EcCurve* curve = nullptr;
    for (const auto& c : kEcCurves)
        if (c.openssl[0] == group || c.openssl[1] == group) curve = &c;
    if (!curve) return fail(CoreError::key("unsupported EC curve: " + std::string(group)));
    auto x = bn_param(pkey, OSSL_PKEY_PARAM_EC_PUB_X);
    auto y = bn_param(pkey, OSSL_PKEY_PARAM_EC_PUB_Y);
    auto d = bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY);
    if (!x || !y || !d) return fail(CoreError::key("incomplete EC private key"));
    const int len = static_cast<int>(curve->coordinate_bytes);
    std::string q = "\x04";
    q += bn_bytes(x->get(), len).get();
    q += bn_bytes(y->get(), len).get();
    return ecdsa_private_key(curve->name, q, bn_bytes(d->get()).get(), std::move(comment));
}

}  // namespace

Result<PublicKey> read_private_fields(std::string_view algorithm, wire::Reader& r) {
    if (algorithm == "ssh-ed25519") {
        auto pub = r.string();
        auto secret = r.string();
        if (!pub || pub->size() != 32 || !secret || secret->size() != 64 ||
            secret->substr(32) != *pub)
            return fail(malformed(algorithm));
        return PublicKey{"ssh-ed25519", ed25519_public_blob(*pub)};
    }
    if (algorithm == "ssh-rsa") {
        auto n = r.mpint();
        auto e = r.mpint();
        for (int i = 0; i < 4; ++i)
            if (!wire::positive_mpint(r.mpint())) return fail(malformed(algorithm));
        if (!wire::positive_mpint(n) || !wire::positive_mpint(e)) return fail(malformed(algorithm));
        return PublicKey{"ssh-rsa", rsa_public_blob(*e, *n)};
    }
    if (const EcCurve* c = ec_curve_by_algorithm(algorithm)) {
        auto name = r.string();
        auto q = r.string();
        auto d = r.mpint();
        if (!name || *name != c->name || !q || !valid_ec_point(*q, c->coordinate_bytes) ||
            !wire::positive_mpint(d))
            return fail(malformed(algorithm));
        return PublicKey{std::string(c->algorithm), ecdsa_public_blob(*c, *q)};
    }
    return fail(CoreError::key("unsupported key type: " + std::string(algorithm)));
}

Result<PrivateKey> ed25519_private_key(std::string_view seed, std::string comment) {
    if (seed.size() != 32) return fail(CoreError::key("malformed ssh-ed25519 private key"));
    ossl::Pkey pkey(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()),
        seed.size()));
    unsigned char pub[32];
    std::size_t pub_len = sizeof pub;
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), pub, &pub_len) != 1 || pub_len != 32)
        return fail(CoreError::key(ossl::last_error("invalid Ed25519 key")));
    const std::string_view pub_view(reinterpret_cast<const char*>(pub), pub_len);
    wire::Writer w;
    w.string(pub_view);
    w.u32(64);
    w.raw(seed);
    w.raw(pub_view);
    return PrivateKey{
        {"ssh-ed25519", ed25519_public_blob(pub_view)}, w.take_secret(), std::move(comment)};
}

PrivateKey rsa_private_key(std::string_view n, std::string_view e, std::string_view d,
                           std::string_view iqmp, std::string_view p, std::string_view q,
                           std::string comment) {
    wire::Writer w(n.size() * 4 + 64);
    w.mpint(n);
    w.mpint(e);
    w.mpint(d);
    w.mpint(iqmp);
    w.mpint(p);
    w.mpint(q);
    return PrivateKey{{"ssh-rsa", rsa_public_blob(e, n)}, w.take_secret(), std::move(comment)};
}

Result<PrivateKey> ecdsa_private_key(std::string_view curve_name, std::string_view q,
                                     std::string_view d, std::string comment) {
    const EcCurve* c = ec_curve_by_name(curve_name);
    if (!c) return fail(CoreError::key("unsupported EC curve: " + std::string(curve_name)));
    if (!valid_ec_point(q, c->coordinate_bytes) || wire::mpint_magnitude(d).empty())
        return fail(malformed(c->algorithm));
    wire::Writer w(q.size() + d.size() + 64);
    w.string(c->name);
    w.string(q);
    w.mpint(d);
    return PrivateKey{
        {std::string(c->algorithm), ecdsa_public_blob(*c, q)}, w.take_secret(), std::move(comment)};
}

Result<PrivateKey> private_key_from_evp(EVP_PKEY* pkey, std::string comment) {
    switch (EVP_PKEY_get_base_id(pkey)) {
        case EVP_PKEY_ED25519: {
            SecretString seed(std::string(32, '\0'));
            std::size_t len = seed.get().size();
            if (EVP_PKEY_get_raw_private_key(
                    pkey, reinterpret_cast<unsigned char*>(seed.get().data()), &len) != 1 ||
                len != 32)
                return fail(CoreError::key("invalid Ed25519 private key"));
            return ed25519_private_key(seed.get(), std::move(comment));
        }
        case EVP_PKEY_RSA:
            return rsa_from_evp(pkey, std::move(comment));
        case EVP_PKEY_EC:
            return ecdsa_from_evp(pkey, std::move(comment));
        default:
            return fail(CoreError::key("unsupported key type"));
    }
}

}  // namespace corvane
