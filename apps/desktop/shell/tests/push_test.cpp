/*
 * Tests the push commands against AccountWorld, which pairs a settings folder with a fake server
 * whose request log the tests read. push_register answers "not registered" in every state and
 * changes nothing. push_unregister sends a DELETE for the stored device token only when signed in.
 * It clears the token locally unless the server refuses, the answer is malformed or the token is
 * invalid. Each test then calls push_status to show whether the token was kept.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "account_world.h"

using corvane::test::AccountWorld;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The exact answer when no device token is held; the tests compare answers as whole strings.
constexpr const char* kNotRegistered = R"(ok {"registered":false,"token":null})";

std::string registered(const std::string& token) {
    // ordered_json keeps "registered" before "token", so the dump matches push_status byte for
    // byte.
    return "ok " + ordered_json{{"registered", true}, {"token", token}}.dump();
}

TEST(Push, RegisterAnswersNotRegisteredInEveryState) {
    // No settings at all, a token while signed out, signed in without a token, and signed in with
    // one.
    const ordered_json states[] = {
        nullptr,
        ordered_json{{"deviceToken", "dev-1"}},
        AccountWorld::signed_in(),
        AccountWorld::signed_in({{"deviceToken", "dev-1"}}),
    };
    for (const auto& settings : states) {
        SCOPED_TRACE(settings.dump());
        AccountWorld w(settings);
        // Status is taken first, so the test can show that neither register call, with an object
        // or an array argument, changed it.
        const std::string before = w.f.call("push_status", "{}");
        EXPECT_EQ(w.f.call("push_register", "{}"), kNotRegistered);
        EXPECT_EQ(w.f.call("push_register", "[1]"), kNotRegistered);
        EXPECT_EQ(w.f.call("push_status", "{}"), before);
        EXPECT_TRUE(w.server.log().empty());
    }
}

// A device token reaches the server by a sign-in and leaves it by
// push_unregister, as one path segment.
TEST(Push, UnregisterWithdrawsTheRegisteredToken) {
    // The second token holds a slash and a space, which must be escaped to stay one path segment.
    for (const char* token : {"dev-1", "a/b c"}) {
        SCOPED_TRACE(token);
        AccountWorld w(ordered_json{{"deviceToken", token}});
        w.add_me();
        // The sign-in makes three requests (login, host fetch, device registration), so the DELETE
        // is the fourth entry.
        ASSERT_TRUE(w.f.call("account_login", json{{"email", "me@example.com"}, {"password", "pw"}})
                        .starts_with("ok "));
        EXPECT_EQ(w.f.call("push_unregister", "{}"), "ok null");
        EXPECT_EQ(w.f.call("push_status", "{}"), kNotRegistered);
        EXPECT_EQ(w.f.read("settings.json").find("deviceToken"), std::string::npos);
        const auto log = w.server.log();
        ASSERT_EQ(log.size(), 4u);
        // '/' becomes %2F and ' ' becomes %20: "a/b c" is sent as "a%2Fb%20c".
        const std::string segment = token == std::string("dev-1") ? "dev-1" : "a%2Fb%20c";
        EXPECT_EQ(log[3].line(), "DELETE /api/v1/devices/" + segment);
        EXPECT_EQ(log[3].body, "");
        // The DELETE has no body, so it carries no Content-Type, but it is still sent with
        // credentials.
        EXPECT_EQ(log[3].header("Content-Type"), std::nullopt);
        EXPECT_TRUE(log[3].header("Authorization").has_value());
        // Gone from the server too.
        EXPECT_EQ(w.f.call("push_unregister", "{}"), "ok null");
        // The token was cleared by the first call, so the second answers ok without a request.
        EXPECT_EQ(w.server.log().size(), 4u);
    }
}

TEST(Push, UnregisterTable) {
    struct Case {
        const char* what;
        ordered_json settings;
        // With 0, nothing is injected and the fake server answers the DELETE itself.
        int status;  // injected answer; 0: none
        std::string body;
        std::string answer;  // exact, or the start when it ends in "…"
        std::vector<std::string> requests;
        bool kept;
    };
    const std::string devices = "DELETE /api/v1/devices/";
    // Only a server refusal, an unreadable answer or an invalid token keeps the token; signed out
    // or with no token, nothing is sent.
    const Case cases[] = {
        {"signed out", ordered_json{{"deviceToken", "dev-1"}}, 0, "", "ok null", {}, false},
        {"no device token", AccountWorld::signed_in(), 0, "", "ok null", {}, false},
        {"server says no",
         AccountWorld::signed_in({{"deviceToken", "dev-1"}}),
         404,
         R"({"error":"x"})",
         R"(err "x")",
         {devices + "dev-1"},
         true},
        {"any JSON",
         AccountWorld::signed_in({{"deviceToken", "dev-1"}}),
         200,
         "[1, \"x\"]",
         "ok null",
         {devices + "dev-1"},
         false},
        {"empty",
         AccountWorld::signed_in({{"deviceToken", "dev-1"}}),
         204,
         "",
         "err \"bad server response: …",
         {devices + "dev-1"},
         true},
        {"text after",
         AccountWorld::signed_in({{"deviceToken", "dev-1"}}),
         200,
         "{} {}",
         "err \"bad server response: trailing characters…",
         {devices + "dev-1"},
         true},
        {"empty token",
         AccountWorld::signed_in({{"deviceToken", ""}}),
         0,
         "",
         R"(err "invalid device token: ")",
         {},
         true},
        {"dot dot",
         AccountWorld::signed_in({{"deviceToken", ".."}}),
         0,
         "",
         R"(err "invalid device token: ..")",
         {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AccountWorld w(c.settings);
        w.add_me();
        // Stays "" when the settings hold no token; it is used only for the expected status of
        // kept cases.
        const auto token = c.settings.value("deviceToken", std::string());
        // Injection is needed only for the cases that reach the server, all of which hold "dev-1".
        if (c.status) w.server.inject("DELETE", "/api/v1/devices/dev-1", c.status, c.body);
        // With the file gone, its presence afterwards shows that the command wrote settings.
        std::filesystem::remove(w.f.dir() / "settings.json");
        const std::string answer = w.f.call("push_unregister", "{}");
        // text_matches takes a trailing "…" as "starts with", so parser messages need only their
        // start.
        EXPECT_PRED2(corvane::test::text_matches, answer, c.answer);
        EXPECT_EQ(w.server.lines(), c.requests);
        EXPECT_EQ(w.f.call("push_status", "{}"), c.kept ? registered(token) : kNotRegistered);
        // Whatever the outcome, a cleared token is saved; a kept one was
        // not written again.
        EXPECT_EQ(w.f.exists("settings.json"), !c.kept);
        if (!c.kept) {
            EXPECT_EQ(w.f.read("settings.json").find("deviceToken"), std::string::npos);
        }
    }
}

}  // namespace
