#include <gtest/gtest.h>

#include <string>

#include "keys/fingerprint.h"
#include "keys/ssh_key.h"
#include "test_util.h"
#include "util/base64.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

struct KeyLines {
    std::string ed;  // "ssh-ed25519 AAAA..."
    std::string ecdsa;
    std::string ed_fingerprint;  // as ssh-keygen -l prints it
};

const KeyLines& key_lines() {
    static const KeyLines k = [] {
        TempDir dir;
        KeyLines out;
        EXPECT_EQ(run("ssh-keygen -q -t ed25519 -N '' -C '' -f " + quote(dir / "ed")).status, 0);
        EXPECT_EQ(run("ssh-keygen -q -t ecdsa -N '' -C '' -f " + quote(dir / "ec")).status, 0);
        // ssh-keygen ends the line with a blank for the empty comment.
        out.ed = trim(read_file(dir / "ed.pub"));
        out.ecdsa = trim(read_file(dir / "ec.pub"));
        auto listed = run("ssh-keygen -l -f " + quote(dir / "ed.pub"));
        const auto start = listed.out.find(' ') + 1;
        out.ed_fingerprint = listed.out.substr(start, listed.out.find(' ', start) - start);
        return out;
    }();
    return k;
}

std::string blob_of(const std::string& line) {
    return line.substr(line.find(' ') + 1);
}

}  // namespace

TEST(Fingerprint, MatchesSshKeygen) {
    auto parsed = parse_public_key_line(key_lines().ed);
    ASSERT_TRUE(parsed);
    const std::string fp = fingerprint_sha256(parsed->key);
    EXPECT_EQ(fp, key_lines().ed_fingerprint);
    EXPECT_EQ(fp.size(), 7u + 43u);
}

TEST(Fingerprint, KnownHostsRows) {
    const std::string ed = key_lines().ed;
    const std::string ed_b64 = blob_of(ed);
    const std::string fp = key_lines().ed_fingerprint;
    const struct {
        std::string line;
        std::optional<KnownHostInfo> row;
    } cases[] = {
        {"", std::nullopt},
        {"   \t ", std::nullopt},
        {"# a comment " + ed, std::nullopt},
        {"|1|c2FsdA==|aGFzaA== " + ed, std::nullopt},
        {"host.example,10.0.0.1 " + ed + " trailing comment",
         KnownHostInfo{"host.example,10.0.0.1", "ssh-ed25519", fp}},
        {"[h]:2222 " + ed, KnownHostInfo{"[h]:2222", "ssh-ed25519", fp}},
        {"   h\t\tssh-ed25519   " + ed_b64 + "  ", KnownHostInfo{"h", "ssh-ed25519", fp}},
        {"\u3000h " + ed, KnownHostInfo{"h", "ssh-ed25519", fp}},  // Unicode blank
        {"h ssh-rsa " + ed_b64, std::nullopt},                     // type does not match the blob
        {"h " + blob_of(key_lines().ecdsa).insert(0, "ecdsa-sha2-nistp384 "), std::nullopt},
        {"@cert-authority h " + ed, std::nullopt},  // the marker reads as the host
        {"@revoked h " + ed, std::nullopt},
        {"h ssh-ed25519", std::nullopt},
        {"h ssh-ed25519 not*base64", std::nullopt},
        {"h ssh-ed25519 " + ed_b64.substr(0, ed_b64.size() - 4), std::nullopt},  // truncated blob
        {"h ssh-ed25519 " + base64::encode(*base64::decode(ed_b64) + "x"),
         std::nullopt},  // trailing bytes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(public_key_fingerprint(c.line), c.row) << c.line;
    }
    auto ecdsa_row = public_key_fingerprint("h " + key_lines().ecdsa);
    ASSERT_TRUE(ecdsa_row);
    EXPECT_EQ(ecdsa_row->key_type, "ecdsa-sha2-nistp256");
    EXPECT_EQ(to_json(*ecdsa_row).dump(),
              R"({"host":"h","keyType":"ecdsa-sha2-nistp256","fingerprintSha256":")" +
                  ecdsa_row->fingerprint_sha256 + "\"}");
}

TEST(Base64, DecodesOnlyWellFormedText) {
    const struct {
        std::string text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"QQ=", std::nullopt},
        {"QQ", std::nullopt},
        {"Q===", std::nullopt},
        {"QQ==QUJD", std::nullopt},
        {"QU=I", std::nullopt},
        {"QU JD", std::nullopt},
        {"QU-D", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(base64::decode(c.text), c.bytes) << c.text;
    EXPECT_EQ(base64::decode("QU\r\nJD\n", base64::Breaks::LineEnds),
              std::optional<std::string>("ABC"));
    EXPECT_EQ(base64::decode("QU\tJD", base64::Breaks::LineEnds), std::nullopt);
    EXPECT_EQ(base64::decode("Q U\tJ\r\nD", base64::Breaks::Blanks),
              std::optional<std::string>("ABC"));
    EXPECT_EQ(base64::encode("AB"), "QUI=");
    EXPECT_EQ(base64::encode("AB", false), "QUI");
}
