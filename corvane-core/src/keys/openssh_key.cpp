#include "keys/openssh_key.h"

#include <array>
#include <cstdint>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "keys/bcrypt_pbkdf.h"
#include "keys/ssh_key.h"
#include "keys/ssh_wire.h"
#include "util/base64.h"
#include "util/openssl_util.h"
#include "util/random.h"
#include "util/try.h"

namespace corvane {

namespace {

constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::size_t kLineWidth = 70;
constexpr std::size_t kPlainBlock = 8;

struct Cipher {
    std::string_view name;
    const EVP_CIPHER* (*evp)();
    std::size_t key_len;
    std::size_t iv_len;
    std::size_t block;
    std::size_t tag_len;
};
constexpr std::array<Cipher, 8> kKeyCiphers = {{
    {"aes128-ctr", EVP_aes_128_ctr, 16, 16, 16, 0},
    {"aes192-ctr", EVP_aes_192_ctr, 24, 16, 16, 0},
    {"aes256-ctr", EVP_aes_256_ctr, 32, 16, 16, 0},
    {"aes128-cbc", EVP_aes_128_cbc, 16, 16, 16, 0},
    {"aes192-cbc", EVP_aes_192_cbc, 24, 16, 16, 0},
    {"aes256-cbc", EVP_aes_256_cbc, 32, 16, 16, 0},
    {"aes128-gcm@openssh.com", EVP_aes_128_gcm, 16, 12, 16, 16},
    {"aes256-gcm@openssh.com", EVP_aes_256_gcm, 32, 12, 16, 16},
}};

const Cipher* find_cipher(std::string_view name) {
    for (const auto& c : kKeyCiphers)
        if (c.name == name) return &c;
    return nullptr;
}

std::uint32_t random_u32() {
    std::uint8_t b[4];
    fill_random(b);
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | b[3];
}

// Check integers, the key, its comment, and padding 1, 2, 3, ... to the
// block size.
SecretString build_private_section(const PrivateKey& key, std::size_t block) {
    const auto& fields = key.private_fields.get();
    wire::Writer w(fields.size() + key.comment.size() + key.public_key.algorithm.size() + 64);
    const std::uint32_t check = random_u32();
    w.u32(check);
    w.u32(check);
    w.string(key.public_key.algorithm);
    w.raw(fields);
    w.string(key.comment);
    for (std::uint8_t pad = 1; w.size() % block != 0; ++pad) w.u8(pad);
    return w.take_secret();
}

struct KdfOptions {
    std::string_view salt;
    std::uint32_t rounds;
};

std::optional<KdfOptions> read_bcrypt_options(std::string_view options) {
    wire::Reader r(options);
    auto salt = r.string();
    auto rounds = r.u32();
    if (!salt || !rounds || !r.at_end() || *rounds == 0) return std::nullopt;
    return KdfOptions{*salt, *rounds};
}

// Runs the cipher over `in` in one pass. For AEAD ciphers `tag` is written
// when encrypting and checked when decrypting.
bool run_cipher(const Cipher& c, std::string_view key_iv, bool encrypt, std::string_view in,
                std::string& out, std::string& tag) {
    ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    if (EVP_CipherInit_ex(ctx.get(), c.evp(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1)
        return false;
    if (c.tag_len && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN,
                                         static_cast<int>(c.iv_len), nullptr) != 1)
        return false;
    if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, ossl::uc(key_iv),
                          ossl::uc(key_iv.substr(c.key_len)), encrypt ? 1 : 0) != 1)
        return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    out.assign(in.size(), '\0');
    int n = 0;
    if (!in.empty() && EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                                        ossl::uc(in), static_cast<int>(in.size())) != 1)
        return false;
    if (c.tag_len && !encrypt &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(c.tag_len),
                            const_cast<char*>(tag.data())) != 1)
        return false;
    int final_len = 0;
    if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n,
                           &final_len) != 1)
        return false;
    if (c.tag_len && encrypt) {
        tag.assign(c.tag_len, '\0');
        if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(c.tag_len),
                                tag.data()) != 1)
            return false;
    }
    return true;
}

// Key and IV for the cipher from the passphrase with bcrypt-pbkdf.
std::optional<SecretString> derive_key_iv(const Cipher& c, std::string_view passphrase,
                                          const KdfOptions& kdf) {
    SecretString key_iv(std::string(c.key_len + c.iv_len, '\0'));
    auto* data = reinterpret_cast<std::uint8_t*>(key_iv.get().data());
    if (!bcrypt_pbkdf(passphrase, {ossl::uc(kdf.salt), kdf.salt.size()}, kdf.rounds,
                      {data, key_iv.get().size()}))
        return std::nullopt;
    return key_iv;
}

Result<PrivateKey> read_private_section(const OpensshPrivateKey& file, std::string_view section,
                                        std::size_t block) {
    const bool encrypted = file.encrypted();
    wire::Reader r(section);
    auto check1 = r.u32();
    auto check2 = r.u32();
    if (!check1 || !check2 || *check1 != *check2)
        return fail(CoreError::key(encrypted ? "wrong passphrase" : "malformed private key"));
    auto algorithm = r.string();
    if (!algorithm) return fail(CoreError::key("malformed private key"));
    if (*algorithm != file.public_key.algorithm)
        return fail(CoreError::key("private key does not match its public key"));
    const std::size_t start = r.position();
    auto pub = CORVANE_TRY(read_private_fields(*algorithm, r));
    if (pub.blob != file.public_key.blob)
        return fail(CoreError::key("private key does not match its public key"));
    SecretString fields(std::string(r.consumed_since(start)));
    auto comment = r.string();
    if (!comment) return fail(CoreError::key("malformed private key"));
    const std::string_view padding = r.rest();
    if (padding.size() >= block) return fail(CoreError::key("malformed private key padding"));
    for (std::size_t i = 0; i < padding.size(); ++i)
        if (static_cast<unsigned char>(padding[i]) != i + 1)
            return fail(CoreError::key("malformed private key padding"));
    return PrivateKey{pub, std::move(fields), std::string(*comment)};
}

}  // namespace

OpensshPrivateKey plain_openssh_key(const PrivateKey& key) {
    OpensshPrivateKey out;
    out.public_key = key.public_key;
    out.comment = key.comment;
    out.private_section = build_private_section(key, kPlainBlock);
    return out;
}

Result<OpensshPrivateKey> encrypt_openssh_key(const PrivateKey& key, std::string_view passphrase) {
    const Cipher& c = *find_cipher("aes256-ctr");
    std::array<std::uint8_t, kBcryptSaltBytes> salt;
    fill_random(salt);
    const std::string_view salt_view(reinterpret_cast<const char*>(salt.data()), salt.size());
    wire::Writer options;
    options.string(salt_view);
    options.u32(kBcryptRounds);

    auto key_iv = derive_key_iv(c, passphrase, {salt_view, kBcryptRounds});
    if (!key_iv) return fail(CoreError::ssh_key("key derivation failed"));
    const SecretString plain = build_private_section(key, c.block);
    std::string encrypted;
    std::string tag;
    if (!run_cipher(c, key_iv->get(), true, plain.get(), encrypted, tag))
        return fail(CoreError::ssh_key(ossl::last_error("encryption failed")));

    OpensshPrivateKey out;
    out.public_key = key.public_key;
    out.comment = key.comment;
    out.cipher = c.name;
    out.kdf = "bcrypt";
    out.kdf_options = std::move(options.bytes());
    out.private_section = SecretString(std::move(encrypted));
    return out;
}

SecretString openssh_pem(const OpensshPrivateKey& key) {
    const std::string& section = key.private_section.get();
    wire::Writer w(section.size() + key.public_key.blob.size() + key.kdf_options.size() + 128);
    w.raw(kMagic);
    w.string(key.cipher);
    w.string(key.kdf);
    w.string(key.kdf_options);
    w.u32(1);
    w.string(key.public_key.blob);
    w.string(section);
    w.raw(key.auth_tag);
    const SecretString binary = w.take_secret();
    const SecretString encoded(base64::encode(binary.get()));
    const std::string& b64 = encoded.get();

    std::string text;
    text.reserve(kBegin.size() + kEnd.size() + b64.size() + b64.size() / kLineWidth + 8);
    text += kBegin;
    text += '\n';
    for (std::size_t i = 0; i < b64.size(); i += kLineWidth) {
        text.append(b64, i, kLineWidth);
        text += '\n';
    }
    text += kEnd;
    text += '\n';
    return SecretString(std::move(text));
}

bool is_openssh_pem(std::string_view text) {
    return text.find(kBegin) != std::string_view::npos;
}

Result<OpensshPrivateKey> parse_openssh_pem(std::string_view text) {
    const auto begin = text.find(kBegin);
    const auto end = text.find(kEnd);
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin)
        return fail(CoreError::key("not an OpenSSH private key"));
    const std::string_view body = text.substr(begin + kBegin.size(), end - begin - kBegin.size());
    auto decoded = base64::decode(body, base64::Breaks::Blanks);
    if (!decoded) return fail(CoreError::key("invalid base64 in OpenSSH private key"));
    const SecretString binary(std::move(*decoded));

    wire::Reader r(binary.get());
    auto magic = r.raw(kMagic.size());
    if (!magic || *magic != kMagic)
        return fail(CoreError::key("not an openssh-key-v1 private key"));
    auto cipher = r.string();
    auto kdf = r.string();
    auto kdf_options = r.string();
    auto count = r.u32();
    auto public_blob = r.string();
    auto section = r.string();
    if (!cipher || !kdf || !kdf_options || !count || !public_blob || !section)
        return fail(CoreError::key("truncated OpenSSH private key"));
    if (*count != 1)
        return fail(
            CoreError::key("OpenSSH private key files with several keys are not supported"));
    auto public_key = parse_public_key_blob(*public_blob);
    if (!public_key) return fail(CoreError::key(public_key.error().detail()));

    OpensshPrivateKey out;
    out.public_key = std::move(*public_key);
    out.cipher = std::string(*cipher);
    out.kdf = std::string(*kdf);
    out.kdf_options = std::string(*kdf_options);
    out.private_section = SecretString(std::string(*section));
    std::size_t tag_len = 0;
    if (const Cipher* c = find_cipher(*cipher)) tag_len = c->tag_len;
    auto tag = r.raw(tag_len);
    if (!tag) return fail(CoreError::key("truncated OpenSSH private key"));
    out.auth_tag = std::string(*tag);
    if (!r.at_end()) return fail(CoreError::key("trailing data after OpenSSH private key"));
    return out;
}

Result<SecretString> openssh_private_section(const OpensshPrivateKey& key,
                                             const std::optional<std::string>& passphrase) {
    const std::string& section = key.private_section.get();
    if (!key.encrypted()) {
        if (key.kdf != "none" || !key.kdf_options.empty())
            return fail(CoreError::key("unencrypted key with a key derivation"));
        if (section.size() % kPlainBlock != 0)
            return fail(CoreError::key("malformed private key padding"));
        return SecretString(std::string(section));
    }
    const Cipher* c = find_cipher(key.cipher);
    if (!c) return fail(CoreError::key("unsupported cipher: " + key.cipher));
    if (key.kdf != "bcrypt") return fail(CoreError::key("unsupported key derivation: " + key.kdf));
    auto options = read_bcrypt_options(key.kdf_options);
    if (!options) return fail(CoreError::key("malformed bcrypt options"));
    if (!passphrase) return fail(CoreError::key("the key is encrypted and needs a passphrase"));
    if (section.size() % c->block != 0)
        return fail(CoreError::key("malformed encrypted private key"));
    auto key_iv = derive_key_iv(*c, *passphrase, *options);
    if (!key_iv) return fail(CoreError::key("key derivation failed"));
    SecretString plain;
    std::string tag = key.auth_tag;
    const bool ok = run_cipher(*c, key_iv->get(), false, section, plain.get(), tag);
    // An AEAD tag that does not verify means the passphrase is wrong.
    if (!ok) return fail(CoreError::key(c->tag_len ? "wrong passphrase" : "decryption failed"));
    return plain;
}

Result<PrivateKey> decode_openssh_private_key(std::string_view text,
                                              const std::optional<std::string>& passphrase) {
    auto file = CORVANE_TRY(parse_openssh_pem(text));
    auto section = CORVANE_TRY(openssh_private_section(file, passphrase));
    const Cipher* c = find_cipher(file.cipher);
    return read_private_section(file, section.get(), c ? c->block : kPlainBlock);
}

}  // namespace corvane
