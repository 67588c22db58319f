#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "account/account.h"
#include "account/account_status.h"
#include "account_world.h"
#include "command_fixture.h"

using corvane::shell::default_server_url;
using corvane::test::CommandFixture;
using nlohmann::json;

namespace {

// Signed in on the built-in server, with a last sync and a device token.
std::string signed_in_settings() {
    return json{{"serverUrl", default_server_url()},
                {"email", "me@example.com"},
                {"emailVerified", true},
                {"token", "bearer"},
                {"lastSyncAt", "2024-05-01T10:00:00Z"},
                {"deviceToken", "dev-1"}}
        .dump(2);
}

// The status with the stored account, or after signing out.
std::string status_at(const std::string& url, bool logged_in) {
    return corvane::test::status_answer(url, logged_in ? json("me@example.com") : json(),
                                        logged_in);
}

// settings.json after signing out at `url`.
std::string signed_out_file(const std::string& url) {
    return "{\n  \"serverUrl\": " + json(url).dump() +
           ",\n  \"email\": null,\n  \"emailVerified\": false,\n"
           "  \"lastSyncAt\": \"2024-05-01T10:00:00Z\",\n  \"deviceToken\": \"dev-1\"\n}";
}

TEST(AccountCommands, StatusOfAFreshStart) {
    CommandFixture f;
    EXPECT_EQ(
        f.call("account_status", "{}"),
        "ok {\"serverUrl\":" + json(default_server_url()).dump() +
            ",\"loggedIn\":false,\"email\":null,\"lastSyncAt\":null,\"emailVerified\":false}");
    EXPECT_EQ(f.call("push_status", "{}"), R"(ok {"registered":false,"token":null})");
    EXPECT_FALSE(f.exists("settings.json"));
}

TEST(AccountCommands, ServerUrlTable) {
    const char* kPrefix = R"(err "server url must start with http:// or https://")";
    const char* kLoopback =
        R"x(err "server url must use https:// (http:// only for a loopback address)")x";
    struct Case {
        std::string url;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {"https://sync.example.org", nullptr},
        {"https://", nullptr},
        {"HTTPS://sync.example.org", kPrefix},
        {"Http://localhost", kPrefix},
        {" https://sync.example.org", kPrefix},
        {"ftp://sync.example.org", kPrefix},
        {"sync.example.org", kPrefix},
        {"", kPrefix},
        {"http://127.0.0.1:8080/", nullptr},
        {"http://127.200.3.4", nullptr},
        {"http://localhost", nullptr},
        {"http://LocalHost:3000/api", nullptr},
        {"http://[::1]:8443", nullptr},
        {"http://user@127.0.0.1/", nullptr},
        {"http://sync.example.org", kLoopback},
        {"http://", kLoopback},
        {"http://128.0.0.1", kLoopback},
        {"http://127.0.0.256", kLoopback},
        {"http://127.0.0.1.evil.example", kLoopback},
        {"http://127.1", kLoopback},
        {"http://localhost.evil.example", kLoopback},
        {"http://localhost@evil.example", kLoopback},
        {"http://evil.example\\@localhost", kLoopback},
        {"http://evil.example#@localhost", kLoopback},
        {"http://evil.example?@localhost", kLoopback},
        {"http://localhost:80x", kLoopback},
        {"http://local%68ost", kLoopback},
        {"http://[::2]", kLoopback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        CommandFixture f(signed_in_settings());
        const std::string answer = f.call("account_set_server_url", json{{"url", c.url}});
        if (c.error) {
            EXPECT_EQ(answer, c.error);
            EXPECT_EQ(f.call("account_status", "{}"), status_at(default_server_url(), true));
            EXPECT_EQ(f.read("settings.json"), signed_in_settings());
        } else {
            EXPECT_EQ(answer, status_at(c.url, false));
            EXPECT_EQ(f.read("settings.json"), signed_out_file(c.url));
            EXPECT_EQ(f.call("account_status", "{}"), status_at(c.url, false));
        }
        EXPECT_EQ(f.syncs(), 0u);
    }
}

TEST(AccountCommands, TheSameAddressSignsOutToo) {
    CommandFixture f(signed_in_settings());
    EXPECT_EQ(f.call("account_set_server_url", json{{"url", default_server_url()}}),
              status_at(default_server_url(), false));
    EXPECT_EQ(f.read("settings.json"), signed_out_file(default_server_url()));
    EXPECT_FALSE(f.state->account.has_token());
    EXPECT_EQ(f.call("account_set_server_url", "{\"url\": null}"),
              "err \"invalid args `url` for command `account_set_server_url`: invalid type: null, "
              "expected a string\"");
}

TEST(AccountCommands, LogoutKeepsTheLastSyncAndTheDeviceToken) {
    CommandFixture f(signed_in_settings());
    EXPECT_EQ(f.call("push_status", "{}"), R"(ok {"registered":true,"token":"dev-1"})");
    EXPECT_EQ(f.call("account_logout", "{}"), status_at(default_server_url(), false));
    EXPECT_EQ(f.read("settings.json"), signed_out_file(default_server_url()));
    EXPECT_EQ(f.call("push_status", "{}"), R"(ok {"registered":true,"token":"dev-1"})");

    // Signed out already: answered all the same, and the file is written
    // again.
    std::filesystem::remove(f.dir() / "settings.json");
    EXPECT_EQ(f.call("account_logout", "[]"), status_at(default_server_url(), false));
    EXPECT_EQ(f.read("settings.json"), signed_out_file(default_server_url()));
    EXPECT_EQ(std::filesystem::status(f.dir() / "settings.json").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(f.syncs(), 0u);
}

TEST(AccountCommands, AFileThatCannotBeWrittenIsNotReported) {
    CommandFixture f(signed_in_settings());
    std::filesystem::remove(f.dir() / "settings.json");
    std::filesystem::create_directory(f.dir() / "settings.json");
    EXPECT_EQ(f.call("account_logout", "{}"), status_at(default_server_url(), false));
    EXPECT_EQ(f.call("account_status", "{}"), status_at(default_server_url(), false));
}

}  // namespace

namespace {

TEST(AccountSettings, TheFileAsWritten) {
    using corvane::shell::AccountState;
    CommandFixture f;
    auto save = [&](AccountState state) {
        f.state->account.with_state([&](AccountState& s) { s = state; });
        corvane::shell::save_settings(f.state->account);
        return f.read("settings.json");
    };
    EXPECT_EQ(save(AccountState{"https://sync.example.org"}),
              corvane::test::fixture("settings_three.json"));
    EXPECT_EQ(save(AccountState{"https://sync.example.org",
                                "j\xC3\xBCrgen@b\xC3\xA4"
                                "cker.example",
                                "tok \"1\"", true, "2024-05-01T10:00:00.5+00:00", "dev/1"}),
              corvane::test::fixture("settings_six.json"));
    // The device token is the only thing set_device_token changes.
    corvane::shell::set_device_token(f.state->account, std::nullopt);
    EXPECT_EQ(f.read("settings.json").find("deviceToken"), std::string::npos);
    EXPECT_NE(f.read("settings.json").find("\"token\": \"tok \\\"1\\\"\""), std::string::npos);
}

}  // namespace
