#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "account/account_status.h"
#include "account_world.h"

using corvane::test::AccountWorld;
using corvane::test::kLastSync;
using corvane::test::status_answer;
using corvane::test::text_matches;
using nlohmann::json;

namespace {

// Back to the account of AccountWorld::signed_in(), saved.
void sign_in_again(AccountWorld& w) {
    w.f.state->account.with_state([](corvane::shell::AccountState& s) {
        s.email = "me@example.com";
        s.token = "tok-1";
        s.email_verified = true;
    });
    corvane::shell::save_settings(w.f.state->account);
}

std::filesystem::file_time_type settings_time(AccountWorld& w) {
    return std::filesystem::last_write_time(w.f.dir() / "settings.json");
}

// Sign up, read the code the server sent, verify: the status and the file
// say verified. A wrong code is the server's refusal and changes nothing.
TEST(Verification, TheCodeFromTheServerVerifiesTheAddress) {
    AccountWorld w;
    EXPECT_EQ(w.f.call("account_register", json{{"email", "new@example.com"}, {"password", "pw"}}),
              status_answer(w.url, "new@example.com", false, nullptr));
    const std::string token = w.f.state->account.with_state([](auto& s) { return *s.token; });
    const std::string code = w.server.verification_code("new@example.com");
    const std::string before = w.f.read("settings.json");

    for (const std::string wrong : {"", code == "000000" ? "111111" : "000000"}) {
        EXPECT_EQ(w.f.call("account_verify_email", json{{"code", wrong}}),
                  R"(err "invalid verification code")");
        EXPECT_EQ(w.server.log().back().body, (json{{"code", wrong}}.dump()));
    }
    EXPECT_EQ(w.f.read("settings.json"), before);

    EXPECT_EQ(w.f.call("account_verify_email", json{{"code", code}}),
              status_answer(w.url, "new@example.com", true, nullptr));
    EXPECT_EQ(w.status(), status_answer(w.url, "new@example.com", true, nullptr));
    EXPECT_EQ(w.f.read("settings.json"), "{\n  \"serverUrl\": \"" + w.url +
                                             "\",\n  \"email\": \"new@example.com\",\n"
                                             "  \"emailVerified\": true,\n  \"token\": \"" +
                                             token + "\"\n}");
    const auto sent = w.server.log().back();
    EXPECT_EQ(sent.line(), "POST /api/v1/auth/verify-email");
    EXPECT_EQ(sent.body, R"({"code":")" + code + "\"}");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + token);
}

// The stored flag takes whatever the reply says; a reply that does not
// decode changes nothing.
TEST(Verification, ReplyTable) {
    struct Case {
        int status;
        std::string body;
        std::string answer;  // "" for the status with `verified`
        bool verified;
    };
    const Case cases[] = {
        {200, R"({"ok": true})", "", false},
        {200, R"({"emailVerified": null})", "", false},
        {200, R"({"emailVerified": true, "extra": [1]})", "", true},
        {200, "[true]", "", true},
        {200, "[]", "", false},
        {200, R"({"emailVerified": "yes"})", "err \"bad server response: invalid type: string…",
         true},
        {200, R"({"emailVerified": true, "emailVerified": true})",
         "err \"bad server response: duplicate field `emailVerified`…", true},
        {204, "", "err \"bad server response: …", true},
        {422, R"({"message": "wrong code", "code": "E1"})",
         R"x(err "server error (422 Unprocessable Entity)")x", true},
        {422, R"({"error": "expired"})", R"(err "expired")", true},
    };
    AccountWorld w(AccountWorld::signed_in());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        sign_in_again(w);
        w.server.inject("POST", "/api/v1/auth/verify-email", c.status, c.body);
        const std::string before = w.f.read("settings.json");
        const std::string answer = w.f.call("account_verify_email", json{{"code", "123456"}});
        const std::string now = status_answer(w.url, "me@example.com", c.verified, nullptr);
        if (c.answer.empty()) {
            EXPECT_EQ(answer, now);
        } else {
            EXPECT_PRED2(text_matches, answer, c.answer);
            EXPECT_EQ(w.f.read("settings.json"), before);
        }
        EXPECT_EQ(w.status(), now);
        EXPECT_EQ(w.f.read("settings.json").find("\"emailVerified\": true") != std::string::npos,
                  c.verified);
    }
}

TEST(Verification, ResendIssuesANewCodeAndChangesNothingHere) {
    AccountWorld w(AccountWorld::signed_in({{"emailVerified", false}, {"lastSyncAt", kLastSync}}));
    w.add_me();
    const std::string old_code = w.server.verification_code("me@example.com");
    const std::string bytes = w.f.read("settings.json");
    const auto time = settings_time(w);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    EXPECT_EQ(w.f.call("account_resend_code", "{}"), "ok null");
    const std::string new_code = w.server.verification_code("me@example.com");
    EXPECT_NE(new_code, old_code);
    const auto log = w.server.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].line(), "POST /api/v1/auth/resend-code");
    EXPECT_EQ(log[0].body, "{}");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(w.f.read("settings.json"), bytes);
    EXPECT_EQ(settings_time(w), time);

    // The old code is gone, the new one verifies.
    EXPECT_EQ(w.f.call("account_verify_email", json{{"code", old_code}}),
              R"(err "invalid verification code")");
    EXPECT_EQ(w.f.call("account_verify_email", json{{"code", new_code}}),
              status_answer(w.url, "me@example.com", true));

    // Any object is a reply; an empty one is not.
    w.server.inject("POST", "/api/v1/auth/resend-code", 200, R"({"sent": 1})");
    EXPECT_EQ(w.f.call("account_resend_code", "{}"), "ok null");
    w.server.inject("POST", "/api/v1/auth/resend-code", 204, "");
    EXPECT_PRED2(text_matches, w.f.call("account_resend_code", "{}"),
                 "err \"bad server response: …");
    w.server.inject("POST", "/api/v1/auth/resend-code", 429, R"({"error": "slow down"})");
    EXPECT_EQ(w.f.call("account_resend_code", "{}"), R"(err "slow down")");
}

// Deleting removes the account on the server; locally it signs out and
// keeps the last sync time and the device token.
TEST(Deletion, SignsOutAndTheServerForgetsTheAccount) {
    AccountWorld w(AccountWorld::signed_in({{"lastSyncAt", kLastSync}, {"deviceToken", "dev-1"}}));
    w.add_me();
    w.server.set_collection("tok-1", "snippets", json::array({{{"id", "s1"}}}), kLastSync);
    EXPECT_EQ(w.server.request("GET", "/api/v1/sync/snippets", "tok-1").status, 200);

    EXPECT_EQ(w.f.call("account_delete", "{}"), status_answer(w.url, nullptr, false));
    EXPECT_EQ(w.status(), status_answer(w.url, nullptr, false));
    EXPECT_EQ(w.f.read("settings.json"), "{\n  \"serverUrl\": \"" + w.url +
                                             "\",\n  \"email\": null,\n"
                                             "  \"emailVerified\": false,\n  \"lastSyncAt\": \"" +
                                             kLastSync + "\",\n  \"deviceToken\": \"dev-1\"\n}");
    EXPECT_EQ(w.f.call("push_status", "{}"), R"(ok {"registered":true,"token":"dev-1"})");

    const auto sent = w.server.log().back();
    EXPECT_EQ(sent.line(), "DELETE /api/v1/me");
    EXPECT_EQ(sent.body, "");
    EXPECT_EQ(sent.header("Content-Type"), std::nullopt);
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok-1");

    // The old token is refused, and the account is gone.
    const auto refused = w.server.request("GET", "/api/v1/sync/snippets", "tok-1");
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, R"({"error": "unauthorized"})");
    EXPECT_EQ(w.server
                  .request("POST", "/api/v1/auth/login", "",
                           R"({"email": "me@example.com", "password": "pw"})")
                  .status,
              401);

    // Signed out now: nothing is sent.
    const auto count = w.server.log().size();
    EXPECT_EQ(w.f.call("account_delete", "{}"), R"(err "not logged in")");
    EXPECT_EQ(w.server.log().size(), count);
}

// Only a reply with an "ok" flag signs out, whatever the flag says.
TEST(Deletion, ReplyTable) {
    struct Case {
        int status;
        std::string body;
        std::string answer;  // "" for signed out
    };
    const Case cases[] = {
        {200, R"({"ok": false})", ""},
        {200, R"({"ok": true, "deleted": 3})", ""},
        {200, "[true]", ""},
        {200, "{}", "err \"bad server response: missing field `ok`…"},
        {200, "[]", "err \"bad server response: invalid length 0…"},
        {200, R"({"ok": "yes"})", "err \"bad server response: invalid type: string…"},
        {204, "", "err \"bad server response: …"},
        {200, R"({"ok": true} x)", "err \"bad server response: trailing characters…"},
        {500, "<html>oops</html>", R"x(err "server error (500 Internal Server Error)")x"},
        {401, R"({"error": "unauthorized"})", R"(err "unauthorized")"},
    };
    AccountWorld w(AccountWorld::signed_in({{"lastSyncAt", kLastSync}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        sign_in_again(w);
        w.server.inject("DELETE", "/api/v1/me", c.status, c.body);
        const std::string before = w.f.read("settings.json");
        const std::string answer = w.f.call("account_delete", "{}");
        if (c.answer.empty()) {
            EXPECT_EQ(answer, status_answer(w.url, nullptr, false));
            EXPECT_FALSE(w.f.state->account.has_token());
        } else {
            EXPECT_PRED2(text_matches, answer, c.answer);
            EXPECT_EQ(w.status(), status_answer(w.url, "me@example.com", true));
            EXPECT_EQ(w.f.read("settings.json"), before);
        }
    }
}

}  // namespace
