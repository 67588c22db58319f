#include <gtest/gtest.h>

#include <string>

#include "keys/key_decoder.h"
#include "keys/key_generation.h"
#include "keys/openssh_key.h"
#include "keys/ssh_key.h"
#include "keys/ssh_wire.h"
#include "test_util.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

// The bit length of an ssh-rsa public key's modulus.
std::size_t rsa_bits(const std::string& public_line) {
    auto parsed = parse_public_key_line(public_line);
    EXPECT_TRUE(parsed);
    wire::Reader r(parsed->key.blob);
    r.string();
    r.mpint();
    auto n = wire::mpint_magnitude(*r.mpint());
    std::size_t bits = n.size() * 8;
    for (unsigned char top = static_cast<unsigned char>(n[0]); !(top & 0x80); top <<= 1) --bits;
    return bits;
}

}  // namespace

TEST(KeyGeneration, RefusedRequestsWriteNothing) {
    const struct {
        std::string kind;
        std::optional<std::uint64_t> bits;
        std::string error;
    } cases[] = {
        {"RSA", std::nullopt, "unknown key kind: RSA"},
        {"Ed25519", std::nullopt, "unknown key kind: Ed25519"},
        {"", std::nullopt, "unknown key kind: "},
        {"dsa", 1024, "unknown key kind: dsa"},
        {"rsa", 512, "ssh-key error: key size too small (at least 1024 bits)"},
        {"rsa", 1023, "ssh-key error: key size too small (at least 1024 bits)"},
        {"rsa", 16385, "ssh-key error: key size too large (at most 16384 bits)"},
        {"rsa", UINT64_MAX, "ssh-key error: key size too large (at most 16384 bits)"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto r = generate_key(dir / "data", "n", c.kind, c.bits, std::nullopt);
        ASSERT_FALSE(r) << c.kind;
        EXPECT_EQ(r.error().to_string(), c.error);
        EXPECT_FALSE(fs::exists(dir / "data"));
    }
}

TEST(KeyGeneration, KindsAndSizes) {
    TempDir dir;
    // rsaBits means nothing to Ed25519.
    auto ed = generate_key(dir.path(), "e", "ed25519", 4096, std::nullopt);
    ASSERT_TRUE(ed) << ed.error().to_string();
    EXPECT_EQ(ed->key_type, "ssh-ed25519");
    EXPECT_FALSE(ed->has_passphrase);
    EXPECT_EQ(std::count(ed->public_key_openssh.begin(), ed->public_key_openssh.end(), ' '), 1);

    auto rsa = generate_key(dir.path(), "r", "rsa", std::nullopt, std::nullopt);
    ASSERT_TRUE(rsa) << rsa.error().to_string();
    EXPECT_EQ(rsa->key_type, "ssh-rsa");
    EXPECT_EQ(rsa_bits(rsa->public_key_openssh), 3072u);
    EXPECT_EQ(std::count(rsa->public_key_openssh.begin(), rsa->public_key_openssh.end(), ' '), 1);

    auto odd = generate_key(dir.path(), "o", "rsa", 1025, std::nullopt);
    ASSERT_TRUE(odd) << odd.error().to_string();
    EXPECT_EQ(rsa_bits(odd->public_key_openssh), 1025u);

    auto list = load_key_entries(dir.path());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ(list->back(), *odd);
}

TEST(KeyImport, StoresAnUnencryptedCopy) {
    TempDir dir;
    const fs::path source = dir / "id_ed25519";
    ASSERT_EQ(
        run("ssh-keygen -q -t ed25519 -C 'me@box' -N 'pass phrase' -f " + quote(source)).status, 0);
    const std::string before = read_file(source);

    auto entry = import_key(dir / "data", "imported", source.string(), std::string("pass phrase"));
    ASSERT_TRUE(entry) << entry.error().to_string();
    EXPECT_FALSE(entry->has_passphrase);
    EXPECT_EQ(entry->key_type, "ssh-ed25519");
    EXPECT_EQ(entry->public_key_openssh, chomp(read_file(dir / "id_ed25519.pub")));
    EXPECT_TRUE(entry->public_key_openssh.ends_with(" me@box"));
    EXPECT_EQ(read_file(source), before);

    const fs::path stored = dir / "data" / "keys" / entry->id;
    auto parsed = parse_openssh_pem(read_file(stored));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->cipher, "none");
    auto derived = run("ssh-keygen -y -P '' -f " + quote(stored));
    EXPECT_EQ(derived.status, 0) << derived.out;
    EXPECT_EQ(chomp(derived.out), entry->public_key_openssh);
}

TEST(KeyImport, FailuresStoreNothing) {
    TempDir dir;
    const fs::path data = dir / "data";
    ASSERT_EQ(run("ssh-keygen -q -t ed25519 -N 'pass phrase' -f " + quote(dir / "enc")).status, 0);
    write_file(dir / "notes.txt", "hello\n");
    const struct {
        fs::path path;
        std::optional<std::string> passphrase;
        std::string error;
    } cases[] = {
        {dir / "enc", std::nullopt, "key error: the key is encrypted and needs a passphrase"},
        {dir / "enc", std::string("nope"), "key error: wrong passphrase"},
        {dir / "missing", std::nullopt, "key error: No such file or directory (os error 2)"},
        {dir / "notes.txt", std::nullopt,
         "key error: unsupported or unrecognised private key format"},
    };
    for (const auto& c : cases) {
        auto r = import_key(data, "n", c.path.string(), c.passphrase);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().to_string(), c.error);
    }
    EXPECT_FALSE(fs::exists(data));
}
