/*
 * Tests the account client against a fake account server: sign-in replies and their errors, the
 * two forms of a reply record, failures to reach the server, and the limits on tokens, workers and
 * request forms. Each test injects or holds a reply for a path on the `AccountWorld` server, calls
 * a command through the fixture, and compares the answer text and the server's request log. The
 * last tests check the request helpers and `parse_rfc3339` on their own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "account/account_request.h"
#include "account/push_registration.h"
#include "account_world.h"
#include "ipc/runtime.h"
#include "sync/collection_step.h"
#include "sync/sync_time.h"

using namespace corvane::shell;
using corvane::Result;
using corvane::test::AccountServer;
using corvane::test::AccountWorld;
using corvane::test::await_done;
using corvane::test::err_answer;
using corvane::test::status_answer;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The sign-in path most tests inject replies into or hold.
constexpr const char* kLogin = "/api/v1/auth/login";

// The server's "error" string is the answer whenever it is a string, even an empty one; a number
// there, another member, an array body or a non-JSON body falls back to the status text. A 200
// reply that breaks the record rules (empty, duplicate key, trailing text, wrong type, missing
// field) is a bad server response.
TEST(AccountReplies, SignInAnswersAsTheServerSaysOrInItsStatus) {
    AccountWorld w(AccountWorld::signed_in());
    AccountServer second;
    struct Case {
        int status;
        std::string body;
        // Matched with `text_matches`: a trailing "…" makes the expectation only a prefix of the
        // answer.
        std::string answer;  // exact, or the start when it ends in "…"
        std::vector<std::pair<std::string, std::string>> headers = {};
    };
    // One redirect target is on the same server and one on a second server; neither may be
    // requested.
    const std::string moved = w.url + "/api/v1/auth/other";
    const std::vector<Case> cases = {
        {401, R"({"error":"bad token"})", err_answer("bad token")},
        {400, R"({"error":""})", err_answer("")},
        {400, R"({"error":5})", err_answer("server error (400 Bad Request)")},
        {400, R"({"message":"x"})", err_answer("server error (400 Bad Request)")},
        {400, R"(["error"])", err_answer("server error (400 Bad Request)")},
        {500, "<html><body>oops</body></html>",
         err_answer("server error (500 Internal Server Error)")},
        {404, "", err_answer("server error (404 Not Found)")},
        {409, "", err_answer("server error (409 Conflict)")},
        {422, "", err_answer("server error (422 Unprocessable Entity)")},
        {429, "", err_answer("server error (429 Too Many Requests)")},
        {502, "", err_answer("server error (502 Bad Gateway)")},
        {503, "", err_answer("server error (503 Service Unavailable)")},
        {599, "", err_answer("server error (599 <unknown status code>)")},
        {200, "", "err \"bad server response: …"},
        {200, R"({"token":"t","token":"t","userId":"u","email":"a@x"})",
         "err \"bad server response: duplicate field `token`…"},
        {200, R"({"token":"t","userId":"u","email":"a@x"} x)",
         "err \"bad server response: trailing characters…"},
        {200, R"({"token":"t","userId":7,"email":"a@x"})",
         "err \"bad server response: invalid type: integer `7`, expected a string…"},
        {200, R"({"token":"t","email":"a@x","emailVerified":true})",
         "err \"bad server response: missing field `userId`…"},
        {302, "", err_answer("server error (302 Found)"), {{"Location", moved}}},
        {307,
         "",
         err_answer("server error (307 Temporary Redirect)"),
         {{"Location", second.url() + kLogin}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        w.server.inject("POST", kLogin, c.status, c.body, c.headers);
        const std::string answer =
            w.f.call("account_login", json{{"email", "a@x"}, {"password", "p"}});
        // Every case runs against the same signed-in world, so each failure must also leave the
        // account untouched for the cases after it.
        EXPECT_PRED2(corvane::test::text_matches, answer, c.answer);
        // A failed sign-in leaves the signed-in account as it was.
        EXPECT_EQ(w.status(), status_answer(w.url, "me@example.com", true, nullptr));
    }
    // Nothing followed a redirect.
    EXPECT_TRUE(second.log().empty());
    // Exactly one request per case: no retry and no followed redirect.
    EXPECT_EQ(w.server.log().size(), cases.size());
    // The saved settings still hold the first account and its token after all the failed sign-ins.
    EXPECT_EQ(w.f.read("settings.json"),
              R"({
  "serverUrl": ")" +
                  w.url + R"(",
  "email": "me@example.com",
  "emailVerified": true,
  "token": "tok-1"
})");
}

// The object form may hold unknown members and any key order; the array form is positional (token,
// user id, email). An absent or null "emailVerified" both read as false.
TEST(AccountReplies, RecordsDecodeByKeyOrInArrayForm) {
    AccountWorld w;
    const auto status = [&](const char* email, bool verified) {
        return status_answer(w.url, email, verified, nullptr);
    };
    w.server.inject(
        "POST", kLogin, 200,
        R"({"extra":{"a":[1,{"b":null}]},"emailVerified":true,"email":"A@x","userId":"u","token":"t"})");
    EXPECT_EQ(w.f.call("account_login", json{{"email", "a@x"}, {"password", "p"}}),
              status("A@x", true));
    w.server.inject("POST", kLogin, 200, R"(["t2","u","b@x"])");
    EXPECT_EQ(w.f.call("account_login", json{{"email", "b@x"}, {"password", "p"}}),
              status("b@x", false));
    w.server.inject("POST", kLogin, 200,
                    R"({"token":"t3","userId":"u","email":"c@x","emailVerified":null})");
    EXPECT_EQ(w.f.call("account_login", json{{"email", "c@x"}, {"password", "p"}}),
              status("c@x", false));
    // The token kept is the one from the last sign-in.
    EXPECT_EQ(w.f.state->account.with_state([](AccountState& s) { return *s.token; }), "t3");
}

TEST(AccountTransport, FailuresToReachTheServer) {
    const json args = {{"email", "a@x"}, {"password", "p"}};
    const std::string prefix = "err \"cannot reach account server: ";
    {
        // A closed port refuses the connection, so the answer is a transport failure and not a
        // server error.
        corvane::test::CommandFixture f(
            std::nullopt, "http://127.0.0.1:" + std::to_string(corvane::test::closed_port()));
        const std::string answer = f.call("account_login", args);
        EXPECT_TRUE(answer.starts_with(prefix)) << answer;
    }
    {
        // The certificate is nobody's: TLS fails before anything is sent.
        AccountWorld w(nullptr, true);
        const std::string answer = w.f.call("account_login", args);
        EXPECT_TRUE(answer.starts_with(prefix + "SSL certificate problem")) << answer;
        // The empty log shows that no request reached the server.
        EXPECT_TRUE(w.server.log().empty());
    }
    for (const char* unusable : {"https://", "http://[::1", "not an address"}) {
        SCOPED_TRACE(unusable);
        corvane::test::CommandFixture f(std::nullopt, unusable);
        const std::string answer = f.call("account_login", args);
        EXPECT_TRUE(answer.starts_with(prefix)) << answer;
    }
}

TEST(AccountTransport, AnAnswerTooLateEndsTheRequestAtTheLimit) {
    AccountWorld w;
    // Two limits shorter than the held reply, so the request can only end by timing out.
    w.f.state->account.http().set_limits(
        {std::chrono::milliseconds(500), std::chrono::milliseconds(400)});
    // Held until the end: only the limit can end the request.
    w.server.hold("POST", kLogin);
    const std::string answer = w.f.call("account_login", json{{"email", "a"}, {"password", "p"}});
    // Released only after the answer, so the server's handler can finish before the world is torn
    // down.
    w.server.release("POST", kLogin);
    EXPECT_TRUE(answer.starts_with("err \"cannot reach account server: ")) << answer;
    EXPECT_NE(answer.find("timed out"), std::string::npos) << answer;
}

TEST(AccountTransport, NothingIsSentWithoutAToken) {
    for (const char* address : {"", "https://", "not an address"}) {
        AccountWorld w(nullptr, false, address);
        // An empty address is left as the constructor set it; the others are written into the
        // account state as given.
        if (*address)
            w.f.state->account.with_state([&](AccountState& s) { s.server_url = address; });
        SCOPED_TRACE(w.f.state->account.with_state([](AccountState& s) { return s.server_url; }));
        auto step = await_done<Result<SyncStepOutcome>>(
            [&](auto done) { sync_hosts_step(w.account(), w.f.state->vault, done); });
        // Both the sync step and the device registration refuse before building a request,
        // whatever the address, and no hosts file is written.
        ASSERT_FALSE(step);
        EXPECT_EQ(step.error().to_string(), "not logged in");
        auto reg =
            await_done<Result<void>>([&](auto done) { register_device(w.account(), "dev", done); });
        ASSERT_FALSE(reg);
        EXPECT_EQ(reg.error().to_string(), "not logged in");
        EXPECT_TRUE(w.server.log().empty());
        EXPECT_FALSE(w.f.exists("hosts.json"));
    }
}

TEST(AccountTransport, TrailingSlashesOfTheAddressAreDropped) {
    // With "///" as the address, the request lines show no slash left over before "/api"; the GET
    // of the hosts after sign-in shows that a sign-in is followed by a hosts sync.
    AccountWorld w(nullptr, false, "///");
    w.add_me();
    EXPECT_TRUE(w.f.call("account_login", json{{"email", "me@example.com"}, {"password", "pw"}})
                    .starts_with("ok "));
    EXPECT_EQ(w.server.lines(),
              (std::vector<std::string>{"POST /api/v1/auth/login", "GET /api/v1/sync/hosts"}));
}

TEST(AccountTransport, ATokenThatCannotBeAHeaderValueIsNeverSent) {
    AccountWorld w(ordered_json{{"deviceToken", "dev-1"}});
    w.server.inject("POST", kLogin, 200,
                    R"({"token":"a\r\nX-Injected: 1","userId":"u","email":"a@x"})");
    // The sign-in accepts a token with CR LF in it; only its use as a header value is refused.
    EXPECT_TRUE(
        w.f.call("account_login", json{{"email", "a@x"}, {"password", "p"}}).starts_with("ok "));
    EXPECT_EQ(w.f.call("push_unregister", "{}"),
              err_answer("cannot reach account server: token is not a valid header value"));
    // The failed unregister leaves the device registration as it was.
    EXPECT_EQ(w.f.call("push_status", "{}"), R"(ok {"registered":true,"token":"dev-1"})");
    EXPECT_EQ(w.server.lines(), std::vector<std::string>{"POST /api/v1/auth/login"});
}

// Requests wait on the client's own thread: with more of them held by the
// server than the runtime has workers, another spawned command answers.
TEST(AccountTransport, HeldRequestsHoldNoWorker) {
    AccountWorld w;
    w.server.hold("POST", kLogin);
    // Two more held sign-ins than there are runtime workers, so a request that held a worker would
    // leave none free.
    const std::size_t n = runtime_workers() + 2;
    std::vector<std::shared_ptr<corvane::test::PendingAnswer>> logins;
    for (std::size_t i = 0; i < n; ++i)
        logins.push_back(w.f.dispatch("account_login", json{{"email", "a"}, {"password", "p"}}));
    // Waits until all of them reach the server, so each is held while the other command is
    // dispatched.
    ASSERT_TRUE(corvane::test::wait_until([&] { return w.server.log().size() == n; },
                                          std::chrono::seconds(20)));
    auto push = w.f.dispatch("push_register", json::object());
    // The other command must answer within two seconds while every sign-in is still held.
    EXPECT_EQ(push->wait(std::chrono::seconds(2)), R"(ok {"registered":false,"token":null})");
    for (const auto& login : logins) EXPECT_FALSE(login->answered());
    w.server.release("POST", kLogin);
    for (const auto& login : logins)
        EXPECT_EQ(login->wait(), err_answer("invalid email or password"));
}

// Request forms the sign-in road does not show: a POST without a body, a
// DELETE.
TEST(AccountTransport, BodilessRequestsCarryNoContentType) {
    AccountWorld w(AccountWorld::signed_in());
    w.add_me();
    for (auto method : {HttpMethod::Post, HttpMethod::Delete}) {
        auto reply = await_done<Result<HttpReply>>([&](auto done) {
            send_account_request(w.account(), AccountRequest{method, "/api/v1/x?a=1"}, done);
        });
        // The request succeeds as a transport even though the server answers 404; the status is
        // left for the caller.
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 404);
        EXPECT_EQ(refusal_text(*reply), "not found");
    }
    const auto log = w.server.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].line(), "POST /api/v1/x?a=1");
    EXPECT_EQ(log[1].line(), "DELETE /api/v1/x?a=1");
    // Neither a bodiless POST nor a DELETE sends a body or a Content-Type, and both carry the
    // bearer token.
    for (const auto& r : log) {
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(r.header("Content-Type"), std::nullopt);
        EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
    }
}

TEST(AccountRequestParts, StatusTexts) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(418), "418 I'm a teapot");
    EXPECT_EQ(status_text(308), "308 Permanent Redirect");
    // A code without a known reason text is named as unknown, even inside the 2xx range.
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
    EXPECT_EQ(status_text(999), "999 <unknown status code>");
}

TEST(AccountRequestParts, PathSegments) {
    // Unreserved characters stay; every other byte, including each byte of a UTF-8 character, is
    // percent-encoded. An empty piece, "." and ".." get no segment, as they would change the path;
    // "..a" is an ordinary name.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"abc-XYZ_0.9~", "abc-XYZ_0.9~"},
        {"a/b c", "a%2Fb%20c"},
        {"?#\\%", "%3F%23%5C%25"},
        {"..a", "..a"},
        {"\xC3\xA9\n", "%C3%A9%0A"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
    };
    for (const auto& [piece, segment] : cases) EXPECT_EQ(path_segment(piece), segment) << piece;
}

TEST(AccountRequestParts, HeaderValues) {
    // A tab and bytes from 0x80 up are allowed; CR, LF, other control bytes and DEL are not.
    EXPECT_TRUE(valid_header_value("abc\tdef ~\x80\xFF"));
    for (const char* bad : {"a\nb", "a\rb", "\x01", "\x7F", "x\x1F"})
        EXPECT_FALSE(valid_header_value(bad)) << bad;
    // Built with an explicit length so the NUL byte stays inside the string.
    EXPECT_FALSE(valid_header_value(std::string("a\0b", 3)));
}

TEST(AccountRequestParts, DateTimes) {
    const std::int64_t base = 1714557600;  // 2024-05-01T10:00:00Z
    const std::pair<const char*, std::optional<UtcTime>> cases[] = {
        {"2024-05-01T10:00:00Z", UtcTime{base, 0}},
        {"2024-05-01t10:00:00z", UtcTime{base, 0}},
        {"2024-05-01T12:00:00+02:00", UtcTime{base, 0}},
        {"2024-05-01T09:30:00-00:30", UtcTime{base, 0}},
        {"2024-05-01T10:00:00.5Z", UtcTime{base, 500'000'000}},
        {"2024-05-01T10:00:00.123456789123Z", UtcTime{base, 123'456'789}},
        {"1970-01-01T00:00:00Z", UtcTime{0, 0}},
        {"1969-12-31T23:59:59.9Z", UtcTime{-1, 900'000'000}},
        {"0001-01-01T00:00:00Z", UtcTime{-62135596800, 0}},
        {"2024-02-29T00:00:00Z", UtcTime{1709164800, 0}},
        {"2016-12-31T23:59:60Z", UtcTime{1483228800, 0}},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-05-01 10:00:00Z", std::nullopt},
        {"2024-05-01T10:00:00", std::nullopt},
        {"2024-05-01T10:00:00.Z", std::nullopt},
        {"2024-05-01T10:00:00+0200", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-13-01T10:00:00Z", std::nullopt},
        {"2024-5-01T10:00:00Z", std::nullopt},
        {"2024-05-01T10:00:00Z ", std::nullopt},
        {"", std::nullopt},
    };
    // Among the refusals: a space for "T", no offset, an empty fraction, an offset without a
    // colon, hour 24, month 13, a one-digit month and a trailing space.
    for (const auto& [text, time] : cases) EXPECT_EQ(parse_rfc3339(text), time) << text;
    // The fraction is cut down to whole 100 ns, not rounded.
    EXPECT_EQ(to_100ns(UtcTime{5, 123'456'789}), (UtcTime{5, 123'456'700}));
}

}  // namespace
