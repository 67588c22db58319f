#include "keys/ppk.h"

#include <argon2.h>

#include <charconv>
#include <map>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "keys/ssh_key.h"
#include "keys/ssh_wire.h"
#include "util/base64.h"
#include "util/openssl_util.h"
#include "util/try.h"

namespace corvane {

namespace {

constexpr std::string_view kPrefix = "PuTTY-User-Key-File-";
constexpr std::size_t kCipherKey = 32;
constexpr std::size_t kCipherIv = 16;
constexpr std::size_t kMacKey3 = 32;

CoreError bad(std::string_view what) {
    return CoreError::key("malformed PuTTY key file: " + std::string(what));
}

// The file's lines; LF, CR LF and CR all end a line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

struct PpkFile {
    int version = 0;
    std::string algorithm;
    std::string encryption;
    std::string comment;
    std::string public_blob;
    SecretString private_blob;                            // ciphertext when encrypted
    std::map<std::string, std::string, std::less<>> kdf;  // the Argon2 headers (version 3)
    std::string mac_hex;
};

// Walks the headers in their fixed order.
class HeaderReader {
  public:
    explicit HeaderReader(std::vector<std::string_view> lines) : lines_(std::move(lines)) {}

    std::optional<std::string_view> value(std::string_view name) {
        if (i_ >= lines_.size()) return std::nullopt;
        const std::string_view line = lines_[i_];
        if (line.size() < name.size() + 2 || !line.starts_with(name) ||
            line.substr(name.size(), 2) != ": ")
            return std::nullopt;
        ++i_;
        return line.substr(name.size() + 2);
    }
    bool next_is(std::string_view name) const {
        return i_ < lines_.size() && lines_[i_].starts_with(name) &&
               lines_[i_].substr(name.size()).starts_with(":");
    }
    // "<name>-Lines: N" and N lines of base64.
    std::optional<std::string> blob(std::string_view name) {
        auto count_text = value(std::string(name) + "-Lines");
        if (!count_text) return std::nullopt;
        unsigned count = 0;
        auto [end, ec] =
            std::from_chars(count_text->data(), count_text->data() + count_text->size(), count);
        if (ec != std::errc() || end != count_text->data() + count_text->size() ||
            count > lines_.size() - i_)
            return std::nullopt;
        std::string joined;
        for (unsigned k = 0; k < count; ++k) joined += lines_[i_++];
        auto decoded = base64::decode(joined);
        wipe(joined);
        return decoded;
    }

  private:
    std::vector<std::string_view> lines_;
    std::size_t i_ = 0;
};

Result<PpkFile> parse(std::string_view text) {
    HeaderReader h(split_lines(text));
    PpkFile f;
    for (int v : {2, 3}) {
        if (auto alg = h.value(std::string(kPrefix) + std::to_string(v))) {
            f.version = v;
            f.algorithm = std::string(*alg);
        }
    }
    if (!f.version) return fail(CoreError::key("unsupported PuTTY key file version"));
    auto encryption = h.value("Encryption");
    auto comment = h.value("Comment");
    if (!encryption || !comment) return fail(bad("missing header"));
    f.encryption = std::string(*encryption);
    f.comment = std::string(*comment);
    auto pub = h.blob("Public");
    if (!pub) return fail(bad("public key"));
    f.public_blob = std::move(*pub);
    if (f.version == 3 && f.encryption != "none") {
        for (std::string_view name : {"Key-Derivation", "Argon2-Memory", "Argon2-Passes",
                                      "Argon2-Parallelism", "Argon2-Salt"}) {
            auto v = h.value(name);
            if (!v) return fail(bad("missing " + std::string(name)));
            f.kdf.emplace(std::string(name), std::string(*v));
        }
    }
    auto priv = h.blob("Private");
    if (!priv) return fail(bad("private key"));
    f.private_blob = SecretString(std::move(*priv));
    auto mac = h.value("Private-MAC");
    if (!mac) return fail(bad("missing Private-MAC"));
    f.mac_hex = std::string(*mac);
    return f;
}

std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned v = 0;
        auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
        if (ec != std::errc() || end != hex.data() + i + 2) return std::nullopt;
        out += static_cast<char>(v);
    }
    return out;
}

std::optional<std::uint32_t> kdf_number(const PpkFile& f, std::string_view name) {
    auto it = f.kdf.find(name);
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
    if (ec != std::errc() || end != it->second.data() + it->second.size()) return std::nullopt;
    return v;
}

// Cipher key, IV and MAC key, laid end to end.
struct KeyMaterial {
    SecretString cipher_key_iv;
    SecretString mac_key;
};

Result<KeyMaterial> derive_v2(std::string_view passphrase, bool encrypted) {
    KeyMaterial k;
    auto sha1 = [](std::string_view prefix, std::string_view pass) {
        ossl::MdCtx ctx(EVP_MD_CTX_new());
        std::string out(SHA_DIGEST_LENGTH, '\0');
        EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr);
        EVP_DigestUpdate(ctx.get(), prefix.data(), prefix.size());
        EVP_DigestUpdate(ctx.get(), pass.data(), pass.size());
        EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), nullptr);
        return SecretString(std::move(out));
    };
    if (encrypted) {
        std::string key;
        key.reserve(2 * SHA_DIGEST_LENGTH + kCipherIv);
        key += sha1(std::string_view("\0\0\0\0", 4), passphrase).get();
        key += sha1(std::string_view("\0\0\0\1", 4), passphrase).get();
        key.resize(kCipherKey);
        key.append(kCipherIv, '\0');  // version 2 uses a zero IV
        k.cipher_key_iv = SecretString(std::move(key));
    }
    k.mac_key = sha1("putty-private-key-file-mac-key", passphrase);
    return k;
}

Result<KeyMaterial> derive_v3(const PpkFile& f, std::string_view passphrase) {
    KeyMaterial k;
    if (f.encryption == "none") return k;  // an empty MAC key
    const std::string& flavour = f.kdf.at("Key-Derivation");
    argon2_type type;
    if (flavour == "Argon2id") {
        type = Argon2_id;
    } else if (flavour == "Argon2i") {
        type = Argon2_i;
    } else if (flavour == "Argon2d") {
        type = Argon2_d;
    } else {
        return fail(CoreError::key("unsupported key derivation: " + flavour));
    }
    auto memory = kdf_number(f, "Argon2-Memory");
    auto passes = kdf_number(f, "Argon2-Passes");
    auto lanes = kdf_number(f, "Argon2-Parallelism");
    auto salt = from_hex(f.kdf.at("Argon2-Salt"));
    if (!memory || !passes || !lanes || !salt) return fail(bad("Argon2 parameters"));
    std::string out(kCipherKey + kCipherIv + kMacKey3, '\0');
    SecretString guard(std::move(out));
    const int rc = argon2_hash(*passes, *memory, *lanes, passphrase.data(), passphrase.size(),
                               salt->data(), salt->size(), guard.get().data(), guard.get().size(),
                               nullptr, 0, type, ARGON2_VERSION_13);
    if (rc != ARGON2_OK)
        return fail(CoreError::key(std::string("Argon2 failed: ") + argon2_error_message(rc)));
    k.cipher_key_iv = SecretString(guard.get().substr(0, kCipherKey + kCipherIv));
    k.mac_key = SecretString(guard.get().substr(kCipherKey + kCipherIv));
    return k;
}

Result<SecretString> decrypt(std::string_view blob, std::string_view key_iv) {
    if (blob.size() % 16 != 0) return fail(bad("private key length"));
    ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
    std::string out(blob.size(), '\0');
    SecretString guard(std::move(out));
    int n = 0;
    int final_len = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, ossl::uc(key_iv),
                           ossl::uc(key_iv.substr(kCipherKey))) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(guard.get().data()), &n,
                          ossl::uc(blob), static_cast<int>(blob.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(guard.get().data()) + n,
                            &final_len) != 1)
        return fail(CoreError::key(ossl::last_error("decryption failed")));
    return guard;
}

bool mac_matches(const PpkFile& f, std::string_view mac_key, std::string_view plain_private) {
    wire::Writer w(f.algorithm.size() + f.encryption.size() + f.comment.size() +
                   f.public_blob.size() + plain_private.size() + 32);
    w.string(f.algorithm);
    w.string(f.encryption);
    w.string(f.comment);
    w.string(f.public_blob);
    w.string(plain_private);
    const SecretString data = w.take_secret();
    const EVP_MD* md = f.version == 2 ? EVP_sha1() : EVP_sha256();
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    HMAC(md, mac_key.data(), static_cast<int>(mac_key.size()), ossl::uc(data.get()),
         data.get().size(), mac, &mac_len);
    auto expected = from_hex(f.mac_hex);
    return expected && expected->size() == mac_len &&
           CRYPTO_memcmp(expected->data(), mac, mac_len) == 0;
}

// Joins the public and private blobs into our private-key form.
Result<PrivateKey> build(const PpkFile& f, std::string_view plain_private) {
    auto pub = parse_public_key_blob(f.public_blob);
    if (!pub) return fail(CoreError::key(pub.error().detail()));
    if (pub->algorithm != f.algorithm) return fail(bad("algorithm does not match the public key"));
    wire::Reader pr(f.public_blob);
    pr.string();  // the algorithm name
    wire::Reader r(plain_private);
    const std::string& alg = f.algorithm;
    if (alg == "ssh-ed25519") {
        auto seed = r.string();
        if (!seed || seed->size() != 32) return fail(bad("ssh-ed25519 private key"));
        auto key = ed25519_private_key(*seed, f.comment);
        if (key && key->public_key.blob != f.public_blob)
            return fail(CoreError::key("private key does not match its public key"));
        return key;
    }
    if (alg == "ssh-rsa") {
        auto e = pr.mpint();
        auto n = pr.mpint();
        auto d = r.mpint();
        auto p = r.mpint();
        auto q = r.mpint();
        auto iqmp = r.mpint();
        if (!e || !n || !d || !p || !q || !iqmp) return fail(bad("ssh-rsa private key"));
        return rsa_private_key(*n, *e, *d, *iqmp, *p, *q, f.comment);
    }
    if (alg.starts_with("ecdsa-sha2-")) {
        auto curve = pr.string();
        auto point = pr.string();
        auto d = r.mpint();
        if (!curve || !point || !d) return fail(bad(alg + " private key"));
        return ecdsa_private_key(*curve, *point, *d, f.comment);
    }
    return fail(CoreError::key("unsupported key type: " + alg));
}

}  // namespace

bool is_ppk(std::string_view text) {
    return text.starts_with(kPrefix);
}

Result<PrivateKey> decode_ppk(std::string_view text, const std::optional<std::string>& passphrase) {
    auto parsed = CORVANE_TRY(parse(text));
    const PpkFile& f = parsed;
    const bool encrypted = f.encryption != "none";
    if (encrypted && f.encryption != "aes256-cbc")
        return fail(CoreError::key("unsupported PuTTY key encryption: " + f.encryption));
    if (encrypted && !passphrase)
        return fail(CoreError::key("the key is encrypted and needs a passphrase"));
    const std::string_view pass = encrypted ? std::string_view(*passphrase) : std::string_view();

    auto material = CORVANE_TRY(f.version == 2 ? derive_v2(pass, encrypted) : derive_v3(f, pass));
    SecretString plain;
    if (encrypted) {
        auto d = CORVANE_TRY(decrypt(f.private_blob.get(), material.cipher_key_iv.get()));
        plain = std::move(d);
    } else {
        plain = SecretString(f.private_blob.get());
    }
    if (!mac_matches(f, material.mac_key.get(), plain.get()))
        return fail(CoreError::key(encrypted ? "wrong passphrase"
                                             : "PuTTY key file is damaged (MAC mismatch)"));
    return build(f, plain.get());
}

}  // namespace corvane
