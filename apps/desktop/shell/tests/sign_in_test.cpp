/*
 * Tests sign-in and sign-up through AccountWorld, reading the fake server's request log and the
 * saved settings.json. A sign-in posts the credentials, then fetches the synced hosts with the new
 * bearer token, then registers the device when a device token is held. Only the login answer
 * decides success: refusals, malformed tokens and missing arguments leave the old account's
 * settings and in-memory token untouched, and later failures are ignored. A sign-up with local
 * hosts pushes them after the fetch.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account_world.h"

using corvane::test::AccountWorld;
using corvane::test::kLastSync;
using corvane::test::status_answer;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Signed in as another account, with a last sync and a device token.
ordered_json old_account(bool device_token = true) {
    ordered_json s = {{"email", "old@example.com"},
                      {"emailVerified", true},
                      {"token", "old-token"},
                      {"lastSyncAt", kLastSync}};
    // Without "deviceToken", a sign-in skips the registration request.
    if (device_token) s["deviceToken"] = "dev-1";
    return s;
}

std::string stored_token(AccountWorld& w) {
    // Reads the token held in memory, not in the file; "" when there is none.
    return w.f.state->account.with_state([](auto& s) { return s.token.value_or(""); });
}

// The whole road of a sign-in, as the server sees it.
TEST(SignIn, TheRoadReadFromTheLog) {
    AccountWorld w(old_account());
    w.server.add_user("me@example.com", "pw", "unused");
    // The email goes out as typed, but the answer and the saved settings carry it in lower case.
    EXPECT_EQ(w.f.call("account_login", json{{"email", "ME@Example.com"}, {"password", "pw"}}),
              status_answer(w.url, "me@example.com", false));
    const std::string token = stored_token(w);
    // A new token replaced the old one, so the fake server's token is the one used in the later
    // headers.
    EXPECT_NE(token, "old-token");

    const auto log = w.server.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].line(), "POST /api/v1/auth/login");
    EXPECT_EQ(log[0].body, R"({"email":"ME@Example.com","password":"pw"})");
    // The login carries no credentials of its own, sends JSON, accepts any type and sends no
    // Expect header.
    EXPECT_EQ(log[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    EXPECT_EQ(log[0].header("Accept"), "*/*");
    EXPECT_EQ(log[0].header("Expect"), std::nullopt);

    EXPECT_EQ(log[1].line(), "GET /api/v1/sync/hosts");
    // The host fetch is the first request made with the new token, and it has no body.
    EXPECT_EQ(log[1].header("Authorization"), "Bearer " + token);
    EXPECT_EQ(log[1].header("Content-Type"), std::nullopt);
    EXPECT_EQ(log[1].body, "");

    EXPECT_EQ(log[2].line(), "POST /api/v1/devices/register");
    EXPECT_EQ(log[2].body, R"({"platform":"macos","token":"dev-1"})");
    EXPECT_EQ(log[2].header("Authorization"), "Bearer " + token);
    EXPECT_EQ(log[2].header("Content-Type"), "application/json");

    // Both lists were empty: nothing pushed, no file written.
    EXPECT_FALSE(w.f.exists("hosts.json"));
    // settings.json is rewritten in full with two-space indents: the new account's fields, while
    // lastSyncAt and deviceToken are kept from the old account.
    EXPECT_EQ(w.f.read("settings.json"), "{\n  \"serverUrl\": \"" + w.url +
                                             "\",\n  \"email\": \"me@example.com\",\n"
                                             "  \"emailVerified\": false,\n  \"token\": \"" +
                                             token + "\",\n  \"lastSyncAt\": \"" + kLastSync +
                                             "\",\n  \"deviceToken\": \"dev-1\"\n}");
    EXPECT_EQ(w.f.call("push_status", "{}"), R"(ok {"registered":true,"token":"dev-1"})");

    // Signing in again replaces the account, and registers the device again.
    w.server.add_user("two@example.com", "", "unused-2");
    // An empty password is still sent and, since the fake user has one, accepted.
    EXPECT_EQ(w.f.call("account_login", json{{"email", "two@example.com"}, {"password", ""}}),
              status_answer(w.url, "two@example.com", false));
    EXPECT_NE(stored_token(w), token);
    EXPECT_EQ(w.server.log()[3].body, R"({"email":"two@example.com","password":""})");
    // The device token survived the first sign-in, so it is registered again under the new
    // account.
    EXPECT_EQ(w.server.lines().back(), "POST /api/v1/devices/register");
}

TEST(SignIn, WithoutADeviceTokenNothingIsRegistered) {
    AccountWorld w(old_account(false));
    w.add_me();
    EXPECT_EQ(w.f.call("account_login", json{{"email", "me@example.com"}, {"password", "pw"}}),
              status_answer(w.url, "me@example.com", false));
    // Only the login and the host fetch: with no device token there is no third request.
    EXPECT_EQ(w.server.lines(),
              (std::vector<std::string>{"POST /api/v1/auth/login", "GET /api/v1/sync/hosts"}));
}

TEST(SignIn, RefusalsChangeNothing) {
    AccountWorld w(old_account());
    w.add_me();
    const std::string before = w.f.read("settings.json");
    EXPECT_EQ(w.f.call("account_login", json{{"email", "me@example.com"}, {"password", "no"}}),
              R"(err "invalid email or password")");
    // The existing email differs only in case, yet registration is refused.
    EXPECT_EQ(w.f.call("account_register", json{{"email", "Me@example.com"}, {"password", "x"}}),
              R"(err "email already registered")");
    EXPECT_EQ(w.f.call("account_login", json{{"email", ""}, {"password", ""}}),
              R"(err "invalid email or password")");
    // Empty credentials are not checked locally; they reach the server, which refuses them.
    EXPECT_EQ(w.server.log().back().body, R"({"email":"","password":""})");
    EXPECT_EQ(w.f.call("account_login", json{{"email", "me@example.com"}}),
              "err \"invalid args `password` for command `account_login`: command account_login "
              "missing required key password\"");
    // The call missing "password" fails while its arguments are read, so only the three earlier
    // calls reached the server.
    EXPECT_EQ(w.server.log().size(), 3u);
    EXPECT_EQ(w.f.read("settings.json"), before);
    EXPECT_EQ(stored_token(w), "old-token");
}

// A token longer than 8 KiB would travel in every later request's header:
// the sign-in is refused and nothing is stored. One of 8 KiB is taken.
TEST(SignIn, ATokenLongerThan8KiBIsRefused) {
    AccountWorld w(old_account());
    const std::string before = w.f.read("settings.json");
    // Builds a login or register answer whose token is token_size bytes of 't'.
    const auto answer = [](std::size_t token_size) {
        return json{
            {"token", std::string(token_size, 't')}, {"userId", "u1"}, {"email", "me@example.com"}}
            .dump();
    };
    for (const char* path : {"/api/v1/auth/login", "/api/v1/auth/register"}) {
        SCOPED_TRACE(path);
        // 8193 is one byte over 8 KiB (8192), so both login and register must refuse it.
        w.server.inject("POST", path, 200, answer(8193));
        const char* cmd =
            std::string(path).ends_with("login") ? "account_login" : "account_register";
        EXPECT_EQ(w.f.call(cmd, json{{"email", "me@example.com"}, {"password", "pw"}}),
                  R"(err "server returned malformed token")");
        // A refused token leaves the file and the token in memory just as they were.
        EXPECT_EQ(w.f.read("settings.json"), before);
        EXPECT_EQ(stored_token(w), "old-token");
    }
    // Exactly 8192 bytes is the largest token accepted.
    w.server.inject("POST", "/api/v1/auth/login", 200, answer(8192));
    EXPECT_EQ(w.f.call("account_login", json{{"email", "me@example.com"}, {"password", "pw"}}),
              status_answer(w.url, "me@example.com", false));
    EXPECT_EQ(stored_token(w), std::string(8192, 't'));
}

// Neither the host pass nor the device registration can fail a sign-in.
TEST(SignIn, FailuresAfterTheSignInAreDropped) {
    AccountWorld w(old_account());
    w.add_me();
    // The host fetch fails with 500 and the registration with 401, yet the sign-in still answers
    // with its status.
    w.server.inject("GET", "/api/v1/sync/hosts", 500, "");
    w.server.inject("POST", "/api/v1/devices/register", 401, R"({"error":"no"})");
    EXPECT_EQ(w.f.call("account_login", json{{"email", "me@example.com"}, {"password", "pw"}}),
              status_answer(w.url, "me@example.com", false));
    EXPECT_EQ(w.server.lines(),
              (std::vector<std::string>{"POST /api/v1/auth/login", "GET /api/v1/sync/hosts",
                                        "POST /api/v1/devices/register"}));
}

// A new account's list was never written: the device's hosts go up and
// stay.
TEST(SignIn, SignUpPushesTheLocalHosts) {
    // A fresh world has no account and no settings, so the sign-up is the first account on this
    // device.
    AccountWorld w;
    const std::string hosts = corvane::test::fixture("hosts.json");
    w.f.write("hosts.json", hosts);
    EXPECT_EQ(w.f.call("account_register", json{{"email", "New@Example.com"}, {"password", "pw"}}),
              status_answer(w.url, "new@example.com", false, nullptr));
    const auto log = w.server.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].line(), "POST /api/v1/auth/register");
    EXPECT_EQ(log[0].body, R"({"email":"New@Example.com","password":"pw"})");
    // The fetch comes first; the local hosts are then pushed with PUT.
    EXPECT_EQ(log[1].line(), "GET /api/v1/sync/hosts");
    EXPECT_EQ(log[2].line(), "PUT /api/v1/sync/hosts");
    EXPECT_EQ(log[2].body, corvane::test::fixture("hosts_push_body.json"));
    // Pushing leaves the local hosts.json byte for byte as it was.
    EXPECT_EQ(w.f.read("hosts.json"), hosts);
    // Signed up and in: the same account signs in again with its password.
    EXPECT_TRUE(w.f.call("account_login", json{{"email", "new@example.com"}, {"password", "pw"}})
                    .starts_with("ok "));
}

}  // namespace
