#include <gtest/gtest.h>

#include <string>

#include "keys/key_generation.h"
#include "keys/ssh_key.h"
#include "ssh/key_deploy.h"

using namespace corvane;

namespace {

std::string ed25519_line(std::string_view comment = {}) {
    auto key = generate_ed25519();
    EXPECT_TRUE(key);
    return public_key_line(key->public_key, comment);
}

TEST(KeyDeploy, ShellQuote) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", "''"},
        {"ssh-ed25519 AAAA c", "'ssh-ed25519 AAAA c'"},
        {"a'b", "'a'\\''b'"},
        {"''", "''\\'''\\'''"},
        {"$(rm -rf ~) `x` \"q\" \\", "'$(rm -rf ~) `x` \"q\" \\'"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell_quote(c.in), c.out);
}

TEST(KeyDeploy, OnlyOneWellFormedPublicKeyLineIsInstalled) {
    const std::string a = ed25519_line();
    const std::string b = ed25519_line();
    const std::string rejected[] = {
        a + "\n" + b,
        a + "\n",
        a + "\r",
        a + std::string("\0x", 2),
        "command=\"sh\" " + a,
        " " + a,
        "ssh-rsa " + a.substr(a.find(' ') + 1),  // type not the blob's
        "ssh-ed25519 AAAA",
        "ssh-ed25519",
        "",
    };
    for (const auto& line : rejected) {
        const auto r = check_public_key_line(line);
        ASSERT_FALSE(r) << line;
        EXPECT_EQ(r.error().to_string(), "key error: invalid public key line");
    }
    EXPECT_TRUE(check_public_key_line(a));
    EXPECT_TRUE(check_public_key_line(ed25519_line("it's me; $(id)")));
}

TEST(KeyDeploy, Outcome) {
    EXPECT_TRUE(deploy_outcome({0u, "whatever"}));
    const struct {
        RemoteRun run;
        std::string text;
    } failures[] = {
        {{1u, "permission denied\n"}, "deploy failed (exit 1): permission denied\n"},
        {{255u, ""}, "deploy failed (exit 255): "},
        {{std::nullopt, "out\n"}, "deploy failed (no exit status): out\n"},
        {{std::nullopt, "", true}, "deploy failed: the server refused to run the command"},
    };
    for (const auto& f : failures) EXPECT_EQ(deploy_outcome(f.run).error().to_string(), f.text);
}

}  // namespace
