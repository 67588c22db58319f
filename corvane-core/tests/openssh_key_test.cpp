#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "keys/key_generation.h"
#include "keys/openssh_key.h"
#include "keys/ssh_key.h"
#include "keys/ssh_wire.h"
#include "test_util.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

struct Variant {
    const char* kind;
    std::optional<std::string> passphrase;
};
const Variant kVariants[] = {
    {"ed25519", std::nullopt},
    {"ed25519", std::string("correct horse")},
    {"rsa", std::nullopt},
    {"rsa", std::string("s3cret words")},
};

PrivateKey new_key(const char* kind) {
    auto key = std::string(kind) == "rsa" ? generate_rsa(2048) : generate_ed25519();
    EXPECT_TRUE(key);
    return std::move(*key);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(OpensshKeyWriter, FilesHaveTheFormatsLayout) {
    for (const auto& v : kVariants) {
        SCOPED_TRACE(std::string(v.kind) + (v.passphrase ? " encrypted" : " plain"));
        const PrivateKey key = new_key(v.kind);
        auto file = v.passphrase ? encrypt_openssh_key(key, *v.passphrase) : plain_openssh_key(key);
        ASSERT_TRUE(file);
        const std::string text = openssh_pem(*file).get();

        // PEM block: 70-character base64 lines, LF line ends, final LF.
        ASSERT_TRUE(text.ends_with("-----END OPENSSH PRIVATE KEY-----\n"));
        EXPECT_EQ(text.find('\r'), std::string::npos);
        const auto lines = lines_of(text);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines.front(), "-----BEGIN OPENSSH PRIVATE KEY-----");
        for (std::size_t i = 1; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 70u) << i;
        EXPECT_GE(lines[lines.size() - 2].size(), 1u);
        EXPECT_LE(lines[lines.size() - 2].size(), 70u);

        auto parsed = parse_openssh_pem(text);
        ASSERT_TRUE(parsed) << parsed.error().to_string();
        EXPECT_EQ(parsed->public_key, key.public_key);
        const std::size_t block = v.passphrase ? 16 : 8;
        if (v.passphrase) {
            EXPECT_EQ(parsed->cipher, "aes256-ctr");
            EXPECT_EQ(parsed->kdf, "bcrypt");
            wire::Reader options(parsed->kdf_options);
            auto salt = options.string();
            ASSERT_TRUE(salt);
            EXPECT_EQ(salt->size(), 16u);
            EXPECT_EQ(options.u32(), 16u);
            EXPECT_TRUE(options.at_end());
        } else {
            EXPECT_EQ(parsed->cipher, "none");
            EXPECT_EQ(parsed->kdf, "none");
            EXPECT_EQ(parsed->kdf_options, "");
        }

        // The private section: two equal check integers, the key, an empty
        // comment, then padding 1, 2, 3 ... up to the block size.
        auto section = openssh_private_section(*parsed, v.passphrase);
        ASSERT_TRUE(section) << section.error().to_string();
        const std::string& plain = section->get();
        EXPECT_EQ(plain.size() % block, 0u);
        wire::Reader r(plain);
        auto check1 = r.u32();
        auto check2 = r.u32();
        ASSERT_TRUE(check1 && check2);
        EXPECT_EQ(*check1, *check2);
        auto algorithm = r.string();
        ASSERT_TRUE(algorithm);
        EXPECT_EQ(*algorithm, key.public_key.algorithm);
        auto pub = read_private_fields(*algorithm, r);
        ASSERT_TRUE(pub);
        EXPECT_EQ(*pub, key.public_key);
        EXPECT_EQ(r.string(), std::optional<std::string_view>(""));
        const std::string_view padding = r.rest();
        EXPECT_LT(padding.size(), block);
        for (std::size_t i = 0; i < padding.size(); ++i)
            EXPECT_EQ(static_cast<unsigned char>(padding[i]), i + 1);
    }
}

TEST(OpensshKeyWriter, EveryFileDrawsFreshCheckIntegersAndSalt) {
    const PrivateKey key = new_key("ed25519");
    std::set<std::string> salts;
    std::set<std::string> sections;
    for (int i = 0; i < 3; ++i) {
        auto file = encrypt_openssh_key(key, "pw");
        ASSERT_TRUE(file);
        salts.insert(file->kdf_options);
        sections.insert(plain_openssh_key(key).private_section.get().substr(0, 8));
    }
    EXPECT_EQ(salts.size(), 3u);
    EXPECT_EQ(sections.size(), 3u);
}

// ssh-keygen derives the stored public line from every key we generate,
// and opens an encrypted one only with its passphrase.
TEST(OpensshKeyWriter, SshKeygenReadsGeneratedKeys) {
    for (const auto& v : kVariants) {
        SCOPED_TRACE(std::string(v.kind) + (v.passphrase ? " encrypted" : " plain"));
        TempDir data;
        auto entry = generate_key(data.path(), "k", v.kind, 2048, v.passphrase);
        ASSERT_TRUE(entry) << entry.error().to_string();
        const fs::path file = data / ("keys/" + entry->id);
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        auto derived =
            run("ssh-keygen -y -P " + quote(v.passphrase.value_or("")) + " -f " + quote(file));
        EXPECT_EQ(derived.status, 0) << derived.out;
        EXPECT_EQ(chomp(derived.out), entry->public_key_openssh);
        if (v.passphrase) {
            auto wrong = run("ssh-keygen -y -P wrong-passphrase -f " + quote(file));
            EXPECT_NE(wrong.status, 0);
        }
    }
}

// An empty passphrase still encrypts. (OpenSSH itself refuses to try an
// empty passphrase, so only our reader opens such a file.)
TEST(OpensshKeyWriter, EmptyPassphraseEncrypts) {
    TempDir data;
    auto entry = generate_key(data.path(), "k", "ed25519", std::nullopt, std::string());
    ASSERT_TRUE(entry) << entry.error().to_string();
    EXPECT_TRUE(entry->has_passphrase);
    const std::string text = read_file(data / ("keys/" + entry->id));
    auto parsed = parse_openssh_pem(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->cipher, "aes256-ctr");
    EXPECT_EQ(parsed->kdf, "bcrypt");
    EXPECT_FALSE(decode_openssh_private_key(text, std::nullopt));
    auto opened = decode_openssh_private_key(text, std::string());
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_EQ(public_key_line(opened->public_key), entry->public_key_openssh);
}
