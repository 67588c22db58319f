#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ssh/host_target.h"
#include "test_util.h"

using namespace corvane;
using corvane::testing::TempDir;
using corvane::testing::write_file;

namespace {

// j: key host whose own jump host is p; p: password host; t: through j.
const char* kHosts = R"([
  {"id": "p", "name": "p", "host": "p.example", "port": 2200, "username": "pu",
   "auth": {"type": "password"}, "password": "pw"},
  {"id": "j", "name": "j", "host": "j.example", "port": 22, "username": "ju",
   "auth": {"type": "key", "keyId": "jk"}, "password": "ignored", "jumpHostId": "p"},
  {"id": "t", "name": "t", "host": "t.example", "port": 2222, "username": "tu",
   "auth": {"type": "key", "keyId": "tk"}, "jumpHostId": "j"},
  {"id": "nopw", "name": "n", "host": "n.example", "port": 22, "username": "nu",
   "auth": {"type": "password"}},
  {"id": "gone", "name": "g", "host": "g", "port": 22, "username": "g",
   "auth": {"type": "password"}, "jumpHostId": "deleted"},
  {"id": "empty-jump", "name": "e", "host": "e", "port": 22, "username": "e",
   "auth": {"type": "password"}, "jumpHostId": ""},
  {"id": "odd-key", "name": "o", "host": "o", "port": 22, "username": "o",
   "auth": {"type": "key", "keyId": "../x"}}
])";

struct Stores {
    TempDir dir;
    HostVault vault{dir.path()};
    KeyStore keys{dir.path()};
    Stores() { write_file(dir.path() / "hosts.json", kHosts); }

    std::string error_of(const std::string& id) {
        auto r = resolve_host_target(vault, keys, id, "pass");
        return r ? "resolved" : r.error().to_string();
    }
};

std::string password_of(const Credentials& c) {
    return std::get<Credentials::Password>(c.method).password.get();
}

TEST(ResolveHostTarget, Failures) {
    Stores s;
    EXPECT_EQ(s.error_of("nope"), "host not found: nope");
    EXPECT_EQ(s.error_of("gone"), "jump host not found: deleted");
    EXPECT_EQ(s.error_of("empty-jump"), "jump host not found: ");
    EXPECT_EQ(s.error_of("odd-key"), "vault error: invalid key id: ../x");
    write_file(s.dir.path() / "hosts.json", "[");
    EXPECT_TRUE(s.error_of("p").starts_with("json error: ")) << s.error_of("p");
    std::filesystem::remove(s.dir.path() / "hosts.json");
    EXPECT_EQ(s.error_of("p"), "host not found: p");
}

TEST(ResolveHostTarget, PasswordHostsUseTheStoredPassword) {
    Stores s;
    auto p = resolve_host_target(s.vault, s.keys, "p", "unused");
    ASSERT_TRUE(p) << p.error().to_string();
    EXPECT_EQ(p->host, "p.example");
    EXPECT_EQ(p->port, 2200);
    EXPECT_EQ(p->username, "pu");
    EXPECT_EQ(password_of(p->credentials), "pw");
    EXPECT_EQ(p->jump, nullptr);

    auto n = resolve_host_target(s.vault, s.keys, "nopw", std::nullopt);
    ASSERT_TRUE(n) << n.error().to_string();
    EXPECT_EQ(password_of(n->credentials), "");
}

TEST(ResolveHostTarget, TheJumpHostGetsNoPassphraseAndNoJumpOfItsOwn) {
    Stores s;
    auto t = resolve_host_target(s.vault, s.keys, "t", "secret");
    ASSERT_TRUE(t) << t.error().to_string();
    const auto& key = std::get<Credentials::Key>(t->credentials.method);
    EXPECT_EQ(key.path, s.dir.path() / "keys" / "tk");
    ASSERT_TRUE(key.passphrase);
    EXPECT_EQ(key.passphrase->get(), "secret");

    ASSERT_NE(t->jump, nullptr);
    EXPECT_EQ(t->jump->host, "j.example");
    EXPECT_EQ(t->jump->username, "ju");
    const auto& jump_key = std::get<Credentials::Key>(t->jump->credentials.method);
    EXPECT_EQ(jump_key.path, s.dir.path() / "keys" / "jk");
    EXPECT_FALSE(jump_key.passphrase);
    EXPECT_EQ(t->jump->jump, nullptr);
}

}  // namespace
