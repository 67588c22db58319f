#include <gtest/gtest.h>

#include <libssh/libssh.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keys/fingerprint.h"
#include "keys/key_decoder.h"
#include "keys/key_generation.h"
#include "keys/openssh_key.h"
#include "keys/ssh_key.h"
#include "test_util.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

constexpr const char* kPass = "secret1";

struct Fixture {
    std::string name;
    std::string make;  // shell command; F is the file to write
    bool encrypted;
    std::string comment;  // what the decoder must give back
    bool putty = false;
    // Writes the public-key line to P where ssh-keygen cannot read the file.
    std::string derive = {};
};

// Keys of every accepted format, made by the tools themselves.
const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> list = {
        {"openssh-ed25519", "ssh-keygen -q -t ed25519 -C 'ed comment' -N '' -f F", false,
         "ed comment"},
        {"openssh-ed25519-enc", "ssh-keygen -q -t ed25519 -C c2 -N secret1 -f F", true, "c2"},
        {"openssh-ecdsa256", "ssh-keygen -q -t ecdsa -b 256 -C '' -N '' -f F", false, ""},
        {"openssh-ecdsa384-enc", "ssh-keygen -q -t ecdsa -b 384 -C e384 -N secret1 -f F", true,
         "e384"},
        {"openssh-ecdsa521", "ssh-keygen -q -t ecdsa -b 521 -C e521 -N '' -f F", false, "e521"},
        {"openssh-rsa", "ssh-keygen -q -t rsa -b 2048 -C rsa -N '' -f F", false, "rsa"},
        {"openssh-rsa-enc", "ssh-keygen -q -t rsa -b 2048 -C rsa2 -N secret1 -f F", true, "rsa2"},
        {"openssh-ed25519-gcm",
         "ssh-keygen -q -t ed25519 -Z aes256-gcm@openssh.com -C g -N secret1 -f F", true, "g"},
        {"openssh-ecdsa-cbc", "ssh-keygen -q -t ecdsa -Z aes128-cbc -C b -N secret1 -f F", true,
         "b"},
        {"pem-rsa", "ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f F", false, ""},
        {"pem-rsa-enc", "ssh-keygen -q -t rsa -b 2048 -m PEM -N secret1 -f F", true, ""},
        {"pem-ecdsa-enc", "ssh-keygen -q -t ecdsa -m PEM -N secret1 -f F", true, ""},
        {"pkcs8-rsa", "ssh-keygen -q -t rsa -b 2048 -m PKCS8 -N '' -f F", false, ""},
        {"pkcs8-ecdsa384-enc", "ssh-keygen -q -t ecdsa -b 384 -m PKCS8 -N secret1 -f F", true, ""},
        {"openssl-sec1", "openssl ecparam -name secp521r1 -genkey -noout -out F", false, ""},
        {"openssl-sec1-enc",
         "openssl ecparam -name prime256v1 -genkey -noout | openssl ec -aes256 -passout "
         "pass:secret1 -out F",
         true, ""},
        {"openssl-rsa-legacy-enc",
         "openssl genrsa -traditional -des3 -passout pass:secret1 -out F 2048", true, ""},
        {"openssl-ed25519-pkcs8-enc",
         "openssl genpkey -algorithm ed25519 -aes-256-cbc -pass pass:secret1 -out F", true, "",
         false,
         // The blob is the type name and the raw key that ends the DER form.
         "(printf 'ssh-ed25519 '; (printf '\\0\\0\\0\\013ssh-ed25519\\0\\0\\0\\040'; "
         "openssl pkey -in F -passin pass:secret1 -pubout -outform DER | tail -c 32) | base64 -w0) "
         "> P"},
        {"putty2-rsa",
         "puttygen -q -t rsa -b 2048 -C 'putty rsa' --ppk-param version=2 --new-passphrase "
         "/dev/null -o F",
         false, "putty rsa", true},
        {"putty2-ed25519-enc",
         "puttygen -q -t ed25519 -C p2 --ppk-param version=2 --new-passphrase PASSFILE -o F", true,
         "p2", true},
        {"putty3-ecdsa256", "puttygen -q -t ecdsa -b 256 -C p3 --new-passphrase /dev/null -o F",
         false, "p3", true},
        {"putty3-ed25519-enc",
         "puttygen -q -t ed25519 -C p3e --ppk-param kdf=argon2id,passes=1 --new-passphrase "
         "PASSFILE -o F",
         true, "p3e", true},
        {"putty3-rsa-enc-argon2i",
         "puttygen -q -t rsa -b 2048 -C p3r --ppk-param kdf=argon2i,passes=1 --new-passphrase "
         "PASSFILE -o F",
         true, "p3r", true},
        {"putty3-ecdsa384-enc-argon2d",
         "puttygen -q -t ecdsa -b 384 -C p3d --ppk-param kdf=argon2d,passes=1 --new-passphrase "
         "PASSFILE -o F",
         true, "p3d", true},
    };
    return list;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The first two fields of a public-key line.
std::string type_and_key(const std::string& line) {
    auto first = line.find(' ');
    auto second = line.find_first_of(" \n", first + 1);
    return line.substr(0, second);
}

struct Made {
    fs::path file;
    std::string public_line;  // as the tools derive it from the source file
    std::string fingerprint;  // as ssh-keygen -l prints it
};

class KeyDecoder : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        const fs::path passfile = *dir_ / "pass";
        write_file(passfile, std::string(kPass) + "\n");
        made_ = new std::map<std::string, Made>();
        for (const auto& f : fixtures()) {
            const fs::path file = *dir_ / f.name;
            std::string cmd = replace_all(f.make, " F", " " + quote(file));
            cmd = replace_all(cmd, "PASSFILE", quote(passfile));
            auto made = run(cmd);
            ASSERT_EQ(made.status, 0) << f.name << ": " << made.out;
            const fs::path pub = *dir_ / (f.name + ".public");
            auto derive =
                !f.derive.empty() ? run(replace_all(replace_all(f.derive, " F", " " + quote(file)),
                                                    " P", " " + quote(pub)))
                : f.putty ? run("puttygen " + quote(file) + " -O public-openssh --old-passphrase " +
                                quote(passfile) + " -o " + quote(pub))
                          : run("ssh-keygen -y -P " + std::string(kPass) + " -f " + quote(file) +
                                " > " + quote(pub));
            ASSERT_EQ(derive.status, 0) << f.name << ": " << derive.out;
            auto listed = run("ssh-keygen -l -f " + quote(pub));
            ASSERT_EQ(listed.status, 0) << f.name << ": " << listed.out;
            const auto fp_start = listed.out.find(' ') + 1;
            (*made_)[f.name] = {
                file, type_and_key(read_file(pub)),
                listed.out.substr(fp_start, listed.out.find(' ', fp_start) - fp_start)};
        }
    }
    static void TearDownTestSuite() {
        delete made_;
        delete dir_;
    }
    static TempDir* dir_;
    static std::map<std::string, Made>* made_;
};
TempDir* KeyDecoder::dir_ = nullptr;
std::map<std::string, Made>* KeyDecoder::made_ = nullptr;

// libssh's view of the text we hand to authentication: its public key.
std::optional<std::string> libssh_public(const std::string& openssh_private) {
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(openssh_private.c_str(), nullptr, nullptr, nullptr, &key) !=
        SSH_OK)
        return std::nullopt;
    std::unique_ptr<ssh_key_struct, void (*)(ssh_key)> owned(key, ssh_key_free);
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK) return std::nullopt;
    std::string out = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + b64;
    ssh_string_free_char(b64);
    return out;
}

TEST_F(KeyDecoder, EveryFormatYieldsTheToolsPublicKeyAndFingerprint) {
    for (const auto& f : fixtures()) {
        SCOPED_TRACE(f.name);
        const Made& m = made_->at(f.name);
        const std::optional<std::string> pass =
            f.encrypted ? std::optional<std::string>(kPass) : std::nullopt;
        auto decoded = decode_private_key_file(m.file, pass);
        ASSERT_TRUE(decoded) << decoded.error().to_string();
        EXPECT_EQ(public_key_line(decoded->public_key), m.public_line);
        EXPECT_EQ(fingerprint_sha256(decoded->public_key), m.fingerprint);

        // The plain text we hand on is read back alike by libssh and OpenSSH.
        const std::string& text = decoded->openssh_private.get();
        EXPECT_TRUE(text.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
        auto ssh_pub = libssh_public(text);
        ASSERT_TRUE(ssh_pub);
        EXPECT_EQ(*ssh_pub, m.public_line);
        const fs::path copy = *dir_ / (f.name + ".decoded");
        write_file(copy, text);
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
        auto keygen = run("ssh-keygen -y -P '' -f " + quote(copy));
        EXPECT_EQ(keygen.status, 0) << keygen.out;
        EXPECT_EQ(type_and_key(keygen.out), m.public_line);

        auto pair = decode_private_key_pair(read_file(m.file), pass);
        ASSERT_TRUE(pair);
        EXPECT_EQ(pair->comment, f.comment);

        // Import keeps an unencrypted copy, whatever protected the source.
        const fs::path data = *dir_ / "data";
        auto entry = import_key(data, f.name, m.file.string(), pass);
        ASSERT_TRUE(entry) << entry.error().to_string();
        EXPECT_FALSE(entry->has_passphrase);
        EXPECT_EQ(entry->key_type, decoded->public_key.algorithm);
        EXPECT_EQ(entry->public_key_openssh, public_key_line(decoded->public_key, f.comment));
        auto stored = parse_openssh_pem(read_file(data / "keys" / entry->id));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->cipher, "none");
    }
}

TEST_F(KeyDecoder, EncryptedKeysNeedTheRightPassphrase) {
    for (const auto& f : fixtures()) {
        SCOPED_TRACE(f.name);
        const std::string text = read_file(made_->at(f.name).file);
        if (!f.encrypted) {
            // A passphrase for a plain key is ignored.
            EXPECT_TRUE(decode_private_key(text, std::string("anything")));
            continue;
        }
        auto missing = decode_private_key(text, std::nullopt);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().to_string(),
                  "key error: the key is encrypted and needs a passphrase");
        for (const char* pass : {"wrong1", ""}) {
            auto r = decode_private_key(text, std::string(pass));
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind(), CoreError::Kind::Key);
            EXPECT_TRUE(r.error().to_string().starts_with("key error: wrong passphrase"))
                << r.error().to_string();
        }
    }
}

// Whatever a key path names, the reader answers without waiting and holds
// at most a key file's worth: devices, FIFOs (opened without waiting for a
// writer), folders and large files are refused by their kind and size. A
// reader that waited would hang here until the suite's time limit.
TEST(KeyDecoderFaults, KeyPathsThatAreNoKeyFiles) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
    write_file(dir / "big", std::string(2u << 20, 'A'));
    write_file(dir / "limit", std::string(kMaxKeyFileBytes, 'A'));
    write_file(dir / "over", std::string(kMaxKeyFileBytes + 1, 'A'));
    ASSERT_EQ(::symlink("/dev/zero", (dir / "zero-link").c_str()), 0);
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {"/dev/zero", "key error: not a regular file: /dev/zero"},
        {(dir / "zero-link").string(),
         "key error: not a regular file: " + (dir / "zero-link").string()},
        {(dir / "fifo").string(), "key error: not a regular file: " + (dir / "fifo").string()},
        {(dir / "folder").string(), "key error: not a regular file: " + (dir / "folder").string()},
        {(dir / "big").string(), "key error: key file too large: " + (dir / "big").string()},
        {(dir / "over").string(), "key error: key file too large: " + (dir / "over").string()},
        {(dir / "limit").string(), "key error: unsupported or unrecognised private key format"},
        {(dir / "limit").string() + std::string(1, '\0') + "tail",
         "key error: path holds a NUL byte"},
        {"relative/key", "key error: path must be absolute: relative/key"},
        {"", "key error: path must be absolute: "},
    };
    for (const auto& c : cases) {
        auto r = decode_private_key_file(c.path, std::nullopt);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().to_string(), c.error);
    }
}

TEST(KeyDecoderFaults, UnreadableFilesAndDamagedKeys) {
    TempDir dir;
    auto missing = decode_private_key_file(dir / "nope", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "key error: No such file or directory (os error 2)");
    write_file(dir / "latin1", "-----BEGIN OPENSSH PRIVATE KEY-----\n\xE9\n");
    auto latin1 = decode_private_key_file(dir / "latin1", std::nullopt);
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error().to_string(), "key error: stream did not contain valid UTF-8");

    ASSERT_EQ(run("ssh-keygen -q -t ed25519 -N '' -C '' -f " + quote(dir / "ed")).status, 0);
    const std::string good = read_file(dir / "ed");
    std::string flipped = good;
    flipped[200] = flipped[200] == 'A' ? 'B' : 'A';  // inside the private section
    const std::vector<std::string> bad = {
        "",
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHoLDbugB3bq2b4HTuF7Ap5xTZjorFdjB5Ayczkl4Hiv",
        "-----BEGIN OPENSSH PRIVATE KEY-----\n!!!\n-----END OPENSSH PRIVATE KEY-----\n",
        good.substr(0, 120) + "\n-----END OPENSSH PRIVATE KEY-----\n",
        flipped,
        "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
        "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\n",
        "PuTTY-User-Key-File-1: ssh-rsa\n",
    };
    for (const auto& text : bad) {
        auto r = decode_private_key(text, std::nullopt);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().kind(), CoreError::Kind::Key) << text;
    }
}

TEST(KeyDecoderFaults, TamperedPuttyFileFailsItsMac) {
    TempDir dir;
    ASSERT_EQ(
        run("puttygen -q -t ed25519 -C 'one' --new-passphrase /dev/null -o " + quote(dir / "k.ppk"))
            .status,
        0);
    std::string text = read_file(dir / "k.ppk");
    ASSERT_TRUE(decode_private_key(text, std::nullopt));
    text.replace(text.find("Comment: one"), 12, "Comment: two");
    auto r = decode_private_key(text, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "key error: PuTTY key file is damaged (MAC mismatch)");
}

}  // namespace
