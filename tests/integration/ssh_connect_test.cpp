// Connecting to real sshd instances: the host-key check, authentication and
// connect failures.

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "keys/ssh_key.h"
#include "ssh_test_support.h"
#include "trust/known_hosts.h"

namespace corvane::testing {
namespace {

// Waits for the end of one attempt in sshd's log, so that counts taken
// afterwards are complete.
void wait_attempts_logged(const Sshd& sshd, std::size_t attempts) {
    ASSERT_TRUE(sshd.wait_for_log("Connection from 127.0.0.1", attempts));
    ASSERT_TRUE(sshd.wait_for_log("Received disconnect from", attempts)) << sshd.log();
}

class HostKeyTrust : public ::testing::TestWithParam<const char*> {};

TEST_P(HostKeyTrust, FirstContactPromptsAndAcceptedKeyIsNotAskedAgain) {
    Sshd sshd({.key_type = GetParam()});
    TempDir data;
    PromptDesk desk(PromptDesk::Policy::Accept);
    auto seen = std::make_shared<std::vector<PublicKey>>();
    SessionManager manager(data.path(), desk.callback(), {}, recording_verifier(seen));

    auto first = connect_now(manager, password_target(sshd, sshd.password()));
    ASSERT_TRUE(first) << error_text(first);
    ASSERT_EQ(desk.count(), 1u);
    const HostKeyQuery q = desk.queries()[0];
    EXPECT_EQ(q.host, "127.0.0.1");
    EXPECT_EQ(q.port, sshd.port());
    EXPECT_EQ(q.key_type, sshd.host_key().algorithm);
    EXPECT_FALSE(q.changed);
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_EQ(seen->at(0), sshd.host_key());
    std::ifstream file(known_hosts_path(data.path()));
    const std::string written{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(written, "[127.0.0.1]:" + std::to_string(sshd.port()) + " " +
                           public_key_line(sshd.host_key()) + "\n");

    auto second = connect_now(manager, password_target(sshd, sshd.password()));
    ASSERT_TRUE(second) << error_text(second);
    EXPECT_EQ(desk.count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(HostKeyTypes, HostKeyTrust, ::testing::Values("ed25519", "ecdsa", "rsa"));

TEST(HostKeyTrust, ChangedKeyIsAskedAsChangedAndRejectingEndsBeforeLogin) {
    TestServer s;
    auto& sshd = s.sshd;
    auto& desk = s.desk;
    ASSERT_TRUE(s.connect());
    ASSERT_NO_FATAL_FAILURE(wait_attempts_logged(sshd, 1));
    const auto logins = sshd.log_count("userauth-request");

    sshd.restart(/*new_host_key=*/true);
    desk.set_policy(PromptDesk::Policy::Reject);
    auto r = s.connect();
    EXPECT_EQ(error_text(r), "ssh error: Unknown server key");
    ASSERT_EQ(desk.count(), 2u);
    EXPECT_TRUE(desk.queries()[1].changed);
    ASSERT_NO_FATAL_FAILURE(wait_attempts_logged(sshd, 2));
    EXPECT_EQ(sshd.log_count("userauth-request"), logins);
}

TEST(Authentication, RejectedPasswordIsOneRequestAndAuthenticationFailed) {
    TestServer s;
    const std::string passwords[] = {"not-the-password", ""};
    std::size_t attempts = 0;
    for (const auto& password : passwords) {
        SCOPED_TRACE("password \"" + password + "\"");
        auto r = s.connect(password_target(s.sshd, password));
        EXPECT_EQ(error_text(r), "authentication failed");
        ASSERT_NO_FATAL_FAILURE(wait_attempts_logged(s.sshd, ++attempts));
        EXPECT_EQ(s.sshd.log_count("userauth-request for user"), attempts);
        EXPECT_EQ(s.sshd.log_count("method none"), 0u);
    }
}

TEST(Authentication, EmptyPasswordWhereTheServerPermitsIt) {
    TestServer s({.config = {"PermitEmptyPasswords yes"}});
    auto target = password_target(s.sshd, "");
    target.username = empty_password_user();
    auto r = s.connect(std::move(target));
    EXPECT_TRUE(r) << error_text(r);
}

TEST(Authentication, ClientKeysOfEachTypeSignWithTheirAlgorithm) {
    // DEBUG3 names the signature algorithm of each public-key request.
    TestServer s({.config = {"LogLevel DEBUG3"}});
    const struct {
        const char* type;
        const char* signature;
    } cases[] = {
        {"ed25519", "have ssh-ed25519 signature"},
        {"ecdsa", "have ecdsa-sha2-nistp256 signature"},
        {"rsa", "have rsa-sha2-512 signature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto r = s.connect(key_target(s.sshd, s.sshd.client_key(c.type, c.type)));
        EXPECT_TRUE(r) << error_text(r);
        EXPECT_TRUE(s.sshd.wait_for_log(c.signature)) << s.sshd.log();
    }
    EXPECT_EQ(s.sshd.log_count("userauth-request for user"), std::size(cases));
}

// The RSA hash follows the server's "server-sig-algs". OpenSSH 9.2 lists
// rsa-sha2-512 there even when PubkeyAcceptedAlgorithms allows only
// rsa-sha2-256, so the one request signs with rsa-sha2-512 and is refused:
// no second attempt with another hash.
TEST(Authentication, RsaHashFollowsServerSigAlgsWithoutRetrying) {
    TestServer s({.config = {"LogLevel DEBUG3", "PubkeyAcceptedAlgorithms rsa-sha2-256"}});
    auto r = s.connect(key_target(s.sshd, s.sshd.client_key("rsa", "rsa")));
    EXPECT_EQ(error_text(r), "authentication failed");
    ASSERT_NO_FATAL_FAILURE(wait_attempts_logged(s.sshd, 1));
    EXPECT_EQ(s.sshd.log_count("rsa-sha2-512 not in PubkeyAcceptedAlgorithms"), 1u) << s.sshd.log();
    EXPECT_EQ(s.sshd.log_count("userauth-request for user"), 1u);
}

TEST(Authentication, PartialSuccessIsAFailure) {
    TestServer s({.config = {"AuthenticationMethods publickey,password"}});
    auto r = s.connect(key_target(s.sshd, s.sshd.client_key("ed25519", "k")));
    EXPECT_EQ(error_text(r), "authentication failed");
    EXPECT_TRUE(s.sshd.wait_for_log("Partial publickey")) << s.sshd.log();
}

TEST(Authentication, KeyThatCannotBeReadFailsBeforeAnyRequest) {
    TestServer s;
    const auto encrypted = s.sshd.client_key("ed25519", "encrypted", "right passphrase");
    const auto garbage = s.data.path() / "not-a-key";
    { std::ofstream(garbage) << "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n"; }
    const struct {
        const char* name;
        std::filesystem::path path;
        std::optional<std::string> passphrase;
        std::string expected;  // the whole text, or a prefix ending in ": "
    } cases[] = {
        {"missing file", s.data.path() / "missing", std::nullopt,
         "key error: No such file or directory (os error 2)"},
        {"encrypted, no passphrase", encrypted, std::nullopt, "key error: "},
        {"encrypted, wrong passphrase", encrypted, "wrong", "key error: "},
        {"not a key", garbage, std::nullopt, "key error: "},
    };
    std::size_t attempts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = s.connect(key_target(s.sshd, c.path, c.passphrase));
        const std::string text = error_text(r);
        if (c.expected.ends_with(": ")) {
            EXPECT_TRUE(text.starts_with(c.expected)) << text;
        } else {
            EXPECT_EQ(text, c.expected);
        }
        ASSERT_NO_FATAL_FAILURE(wait_attempts_logged(s.sshd, ++attempts));
    }
    EXPECT_EQ(s.sshd.log_count("userauth-request"), 0u);

    auto r = s.connect(key_target(s.sshd, encrypted, "right passphrase"));
    EXPECT_TRUE(r) << error_text(r);
}

std::uint16_t closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST(Connect, RefusedPortAndUnresolvableNameAreSshErrors) {
    TempDir data;
    PromptDesk desk;
    SessionManager manager(data.path(), desk.callback());
    const std::string unknown = "no-such-host.invalid";
    addrinfo* ai = nullptr;
    const int gai = ::getaddrinfo(unknown.c_str(), "22", nullptr, &ai);
    ASSERT_NE(gai, 0) << "the test needs a name that does not resolve";

    ConnectTarget refused;
    refused.host = "127.0.0.1";
    refused.port = closed_port();
    refused.username = "nobody";
    refused.credentials = Credentials::password("x");
    EXPECT_EQ(error_text(connect_now(manager, std::move(refused))),
              "ssh error: Connection refused (os error 111)");

    ConnectTarget unresolvable;
    unresolvable.host = unknown;
    unresolvable.username = "nobody";
    unresolvable.credentials = Credentials::password("x");
    EXPECT_EQ(error_text(connect_now(manager, std::move(unresolvable))),
              std::string("ssh error: ") + gai_strerror(gai));
    EXPECT_EQ(desk.count(), 0u);
}

// What OpenSSH 9.2's client offers and ours does not (the README's list): a
// server that allows only that refuses the connection, and the handshake's
// text says which list found no match. MACs count only without an AEAD
// cipher, which brings its own.
TEST(Connect, AlgorithmsLeftOutOfTheOfferEndTheHandshakeWithTheListThatDidNotMatch) {
    const std::string umac_and_sha1 =
        "MACs umac-64-etm@openssh.com,umac-128-etm@openssh.com,hmac-sha1-etm@openssh.com,"
        "umac-64@openssh.com,umac-128@openssh.com,hmac-sha1";
    const struct {
        const char* name;
        std::vector<std::string> config;
        std::string expected;  // a prefix of the text; "connected" when it connects
    } cases[] = {
        {"sntrup761x25519",
         {"KexAlgorithms sntrup761x25519-sha512@openssh.com"},
         "ssh error: kex error : no match for method kex algos: server "
         "[sntrup761x25519-sha512@openssh.com"},
        {"ecdh",
         {"KexAlgorithms ecdh-sha2-nistp256,ecdh-sha2-nistp384,ecdh-sha2-nistp521"},
         "ssh error: kex error : no match for method kex algos: server [ecdh-sha2-nistp256"},
        {"aes128-gcm",
         {"Ciphers aes128-gcm@openssh.com"},
         "ssh error: kex error : no match for method encryption client->server: server "
         "[aes128-gcm@openssh.com]"},
        {"umac and sha1 with a cipher that needs a MAC",
         {"Ciphers aes128-ctr", umac_and_sha1},
         "ssh error: kex error : no match for method mac algo client->server: server "
         "[umac-64-etm@openssh.com"},
        {"umac and sha1 beside an AEAD cipher", {umac_and_sha1}, "connected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer s({.config = c.config});
        const std::string text = error_text(s.connect());
        EXPECT_TRUE(text.starts_with(c.expected)) << text;
    }
}

TEST(Connect, SocketToTheServerHasNoDelay) {
    TestServer s;
    auto r = s.connect();
    ASSERT_TRUE(r) << error_text(r);
    EXPECT_EQ(r->client->tcp_nodelay(), std::optional<bool>(true));
    EXPECT_EQ(r->jump, nullptr);
}

}  // namespace
}  // namespace corvane::testing
