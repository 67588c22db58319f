/*
 * Drives the page's API key and notification commands through AccountWorld against its fake
 * server. f.call runs a named command with JSON arguments and answers "ok " followed by JSON, or
 * "err " followed by a quoted message. server.log and server.lines record each request a command
 * sent, and server.inject sets the reply that a route gives. One test follows a script's
 * notifications from sending to the revoking of its key; the other three are tables of query
 * arguments and of server replies, each checked against the exact answer or, when it ends in "…",
 * against its start.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account_world.h"

using corvane::test::AccountWorld;
using corvane::test::text_matches;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The exact keys, in order, of each listed notification and of each listed API key.
const std::vector<std::string> kNotificationKeys = {"id",      "title",      "body",   "kind",
                                                    "payload", "created_at", "read_at"};
const std::vector<std::string> kApiKeyKeys = {"id", "name", "created_at", "last_used_at",
                                              "revoked_at"};

// ordered_json iterates in insertion order, so the keys come out as written in the answer's text.
std::vector<std::string> keys_of(const ordered_json& record) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : record.items()) keys.push_back(k);
    return keys;
}

// Any answer not starting with "ok ", an err included, gives null JSON, so a failed command trips
// the shape assertions instead of throwing.
ordered_json parsed(const std::string& answer) {
    return answer.starts_with("ok ") ? ordered_json::parse(answer.substr(3)) : ordered_json();
}

// A user's script sends through the server's interface with an API key.
long notify(AccountWorld& w, const std::string& key, int n) {
    // Titles and payloads carry n, so the listing's order can be checked; the key goes with the
    // request, and the HTTP status is returned.
    const json message = {{"title", "t" + std::to_string(n)},
                          {"body", "b"},
                          {"kind", "sftp"},
                          {"payload", "sftp://host/file" + std::to_string(n)}};
    return w.server.request("POST", "/api/v1/notify/send", key, message.dump()).status;
}

// An API key sends 120 notifications; the page reads them in pages of 50,
// marks, deletes, and finally revokes the key.
TEST(Inbox, TheRoadOfAScriptsNotifications) {
    AccountWorld w(AccountWorld::signed_in());
    w.add_me();
    // The name keeps its spaces, both in the request body and in the answer.
    const auto created = parsed(w.f.call("apikey_create", json{{"name", " script "}}));
    ASSERT_TRUE(created.is_object());
    EXPECT_EQ(keys_of(created), (std::vector<std::string>{"id", "name", "key", "created_at"}));
    EXPECT_EQ(created["name"], " script ");
    // The secret key comes only in this answer; the later key listing must not contain it.
    const std::string secret = created["key"];
    EXPECT_EQ(w.server.log().back().body, R"({"name":" script "})");

    for (int i = 0; i < 120; ++i) ASSERT_EQ(notify(w, secret, i), 200) << i;

    std::vector<std::string> ids;
    std::vector<std::size_t> sizes;
    json before = nullptr;
    // Newest first: the first item is t119, and each later title drops by one as ids grows. Each
    // page asks for items before the last id seen, so 120 notifications give 50, 50, 20 and then
    // an empty page.
    for (int page = 0; page < 4; ++page) {
        const auto list =
            parsed(w.f.call("notifications_list", json{{"before", before}, {"limit", 50}}));
        ASSERT_TRUE(list.is_array());
        sizes.push_back(list.size());
        for (const auto& n : list) {
            EXPECT_EQ(keys_of(n), kNotificationKeys);
            EXPECT_EQ(n["title"], "t" + std::to_string(119 - ids.size()));
            EXPECT_EQ(n["read_at"], nullptr);
            ids.push_back(n["id"]);
        }
        // An empty page leaves before at the last id seen, ids[119].
        if (!ids.empty()) before = ids.back();
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 50, 20, 0}));
    auto log = w.server.log();
    ASSERT_GE(log.size(), 4u);
    // The first request has no before pair, since a null before is left out.
    EXPECT_EQ(log[log.size() - 4].line(), "GET /api/v1/notifications?limit=50");
    EXPECT_EQ(log[log.size() - 3].line(),
              "GET /api/v1/notifications?before=" + ids[49] + "&limit=50");
    EXPECT_EQ(log.back().line(), "GET /api/v1/notifications?before=" + ids[119] + "&limit=50");
    EXPECT_EQ(log.back().header("Authorization"), "Bearer tok-1");

    EXPECT_EQ(w.f.call("notifications_unread_count", "{}"), "ok 120");
    EXPECT_EQ(w.f.call("notification_mark_read", json{{"id", ids[1]}}), "ok null");
    EXPECT_EQ(w.server.log().back().line(), "POST /api/v1/notifications/" + ids[1] + "/read");
    // Marking read posts no body, so no Content-Type header is sent.
    EXPECT_EQ(w.server.log().back().header("Content-Type"), std::nullopt);
    EXPECT_EQ(w.f.call("notifications_unread_count", "{}"), "ok 119");
    auto first = parsed(w.f.call("notifications_list", "{}"));
    ASSERT_EQ(first.size(), 50u);
    const json read_at = first[1]["read_at"];
    EXPECT_TRUE(read_at.is_string());
    // Marked once: a second mark keeps the time.
    EXPECT_EQ(w.f.call("notification_mark_read", json{{"id", ids[1]}}), "ok null");
    // The listing is newest first, so index 1 is ids[1], still with the time from the first mark.
    EXPECT_EQ(parsed(w.f.call("notifications_list", json{{"limit", 2}}))[1]["read_at"], read_at);

    EXPECT_EQ(w.f.call("notification_delete", json{{"id", ids[0]}}), "ok null");
    EXPECT_EQ(w.server.log().back().line(), "DELETE /api/v1/notifications/" + ids[0]);
    first = parsed(w.f.call("notifications_list", json{{"limit", 1}}));
    ASSERT_EQ(first.size(), 1u);
    // With ids[0] gone the newest left is ids[1], and the unread count drops to 118 because ids[0]
    // was still unread.
    EXPECT_EQ(first[0]["id"], ids[1]);
    EXPECT_EQ(w.f.call("notifications_unread_count", "{}"), "ok 118");
    // A second delete of the same id fails.
    EXPECT_EQ(w.f.call("notification_delete", json{{"id", ids[0]}}),
              R"(err "unknown notification")");

    EXPECT_EQ(w.f.call("apikey_revoke", json{{"id", created["id"]}}), "ok null");
    EXPECT_EQ(w.server.log().back().line(),
              "DELETE /api/v1/keys/" + created["id"].get<std::string>());
    // Once revoked, the key is refused with 401.
    EXPECT_EQ(notify(w, secret, 120), 401);
    const std::string listed = w.f.call("apikey_list", "{}");
    EXPECT_EQ(listed.find(secret), std::string::npos);
    const auto keys = parsed(listed);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys_of(keys[0]), kApiKeyKeys);
    EXPECT_EQ(keys[0]["id"], created["id"]);
    EXPECT_EQ(keys[0]["created_at"], created["created_at"]);
    // The revoked key is still listed, with last_used_at set after the sends and revoked_at set
    // after the revoke.
    EXPECT_TRUE(keys[0]["last_used_at"].is_string());
    EXPECT_TRUE(keys[0]["revoked_at"].is_string());
}

// The query: the pairs present, before then limit, form-encoded.
TEST(Inbox, QueryTable) {
    // The start that every limit error shares.
    const std::string kLimitError = "err \"invalid args `limit` for command `notifications_list`: ";
    struct Case {
        json args;
        std::string answer;  // exact, or the start when it ends in "…"
        std::vector<std::string> sent;
    };
    const std::string path = "GET /api/v1/notifications";
    // Null arguments leave their pair out, while an empty before still sends before=. Form
    // encoding turns a space into +, percent-encodes /, &, ~ and both UTF-8 bytes, and leaves
    // letters, digits and -._* as they are. limit takes 0 through 4294967295; -1, 1.5, 2^32 and
    // "50" are refused with nothing sent, and a bad before is reported ahead of a bad limit.
    const Case cases[] = {
        {json::object(), "ok []", {path}},
        {json{{"before", nullptr}, {"limit", nullptr}}, "ok []", {path}},
        {json{{"limit", 50}}, "ok []", {path + "?limit=50"}},
        {json{{"before", ""}, {"limit", 50}}, "ok []", {path + "?before=&limit=50"}},
        {json{{"before", "a b/c&d~\xC3\xA9"}}, "ok []", {path + "?before=a+b%2Fc%26d%7E%C3%A9"}},
        {json{{"before", "Az09-._*"}}, "ok []", {path + "?before=Az09-._*"}},
        {json{{"limit", 0}}, "ok []", {path + "?limit=0"}},
        {json{{"limit", 4294967295u}}, "ok []", {path + "?limit=4294967295"}},
        {json{{"limit", -1}}, kLimitError + "invalid value: integer `-1`, expected u32\"", {}},
        {json{{"limit", 1.5}},
         kLimitError + "invalid type: floating point `1.5`, expected u32\"",
         {}},
        {json{{"limit", 4294967296}},
         kLimitError + "invalid value: integer `4294967296`, expected u32\"",
         {}},
        {json{{"limit", "50"}},
         kLimitError + "invalid type: string \\\"50\\\", expected u32\"",
         {}},
        {json{{"before", 5}, {"limit", "x"}},
         "err \"invalid args `before` for command `notifications_list`: …",
         {}},
    };
    AccountWorld w(AccountWorld::signed_in());
    w.add_me();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        // Only the requests this call adds are compared; a refused argument adds none.
        const auto count = w.server.log().size();
        EXPECT_PRED2(text_matches, w.f.call("notifications_list", c.args), c.answer);
        auto lines = w.server.lines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(count));
        EXPECT_EQ(lines, c.sent);
    }
}

// The server's notifications reach the page with the seven keys in order,
// and nothing else; one that does not decode fails the whole page.
TEST(Inbox, ListReplyTable) {
    const std::string full = R"("id":"n1","title":"T","body":"B","kind":"sftp","payload":"P",)"
                             R"("created_at":"2024-05-01T10:00:00Z")";
    const std::string expected = "ok [{" + full + R"(,"read_at":null}])";
    const std::string bad = "err \"bad server response: ";
    struct Case {
        std::string body;
        std::string answer;
    };
    // A missing read_at becomes null, extra members are dropped, members in any order come out in
    // the seven-key order, and a seven-item array decodes by position. The whole reply as an array
    // also decodes by position, so [[...]] works while [{...}] fails as a map where a sequence was
    // expected. One bad item, such as a second one lacking title, fails the whole page.
    const Case cases[] = {
        {R"({"notifications": [{)" + full + "}]}", expected},
        {R"({"notifications": [{)" + full + R"(,"read_at":null}]})", expected},
        {R"({"notifications": [{"extra": {"a": 1},)" + full + R"(}], "more": 1})", expected},
        {R"({"notifications": [{"read_at":"R","created_at":"C","payload":"P","kind":"K",)"
         R"("body":"B","title":"T","id":"I"}]})",
         R"(ok [{"id":"I","title":"T","body":"B","kind":"K","payload":"P","created_at":"C",)"
         R"("read_at":"R"}])"},
        {R"({"notifications": [["I","T","B","K","P","C",null]]})",
         R"(ok [{"id":"I","title":"T","body":"B","kind":"K","payload":"P","created_at":"C",)"
         R"("read_at":null}])"},
        {R"([[{)" + full + "}]]", expected},
        {R"({"notifications": []})", "ok []"},
        {R"({"notifications": [{)" + full + R"(,"read_at":5}]})", bad + "invalid type: integer…"},
        {R"({"notifications": [{)" + full + R"(,"payload":null}]})",
         bad + "duplicate field `payload`…"},
        {R"({"notifications": [{"id":"n1","title":"T","body":"B","kind":"sftp","payload":null,)"
         R"("created_at":"C"}]})",
         bad + "invalid type: null, expected a string…"},
        {R"({"notifications": [{"id":"n1","title":"T","body":"B","kind":"sftp",)"
         R"("created_at":"C"}]})",
         bad + "missing field `payload`…"},
        {R"({"notifications": [{)" + full + R"(}, {"id": "n2"}]})", bad + "missing field `title`…"},
        {R"({"notifications": [["I","T","B","K","P","C"]]})", bad + "invalid length 6…"},
        {R"({"notifications": [["I","T","B","K","P","C",null,"X"]]})", bad + "invalid length 8…"},
        {R"({"notifications": null})", bad + "invalid type: null, expected a sequence…"},
        {R"({"items": []})", bad + "missing field `notifications`…"},
        {R"([{)" + full + "}]", bad + "invalid type: map, expected a sequence…"},
        {"", bad + "…"},
    };
    // Each case's reply is injected just before its call.
    AccountWorld w(AccountWorld::signed_in());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        w.server.inject("GET", "/api/v1/notifications", 200, c.body);
        EXPECT_PRED2(text_matches, w.f.call("notifications_list", "{}"), c.answer);
    }
}

TEST(Inbox, UnreadCountReplyTable) {
    const std::string bad = "err \"bad server response: ";
    // count must be an integer that fits u32: 3.0 and 3e0 are floating point and refused, while -1
    // and 4294967296 fall outside the range. Extra members are ignored, [3] decodes by position,
    // and a bare 3 is refused.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"count": 3})", "ok 3"},
        {R"({"count": 0, "unread": [1]})", "ok 0"},
        {R"({"count": 4294967295})", "ok 4294967295"},
        {"[3]", "ok 3"},
        {R"({"count": -1})", bad + "invalid value: integer `-1`, expected u32…"},
        {R"({"count": 2.5})", bad + "invalid type: floating point `2.5`, expected u32…"},
        {R"({"count": 3.0})", bad + "invalid type: floating point `3.0`, expected u32…"},
        {R"({"count": 3e0})", bad + "invalid type: floating point `3.0`, expected u32…"},
        {R"({"count": 4294967296})", bad + "invalid value: integer `4294967296`, expected u32…"},
        {R"({"count": "3"})", bad + "invalid type: string \\\"3\\\", expected u32…"},
        {R"({"count": null})", bad + "invalid type: null, expected u32…"},
        {"{}", bad + "missing field `count`…"},
        {"3", bad + "invalid type: integer `3`, expected struct UnreadCount…"},
    };
    AccountWorld w(AccountWorld::signed_in());
    for (const auto& [body, answer] : cases) {
        SCOPED_TRACE(body);
        w.server.inject("GET", "/api/v1/notifications/unread-count", 200, body);
        EXPECT_PRED2(text_matches, w.f.call("notifications_unread_count", "{}"), answer);
    }
    // Every call in the table went to the unread-count route.
    EXPECT_EQ(w.server.lines().back(), "GET /api/v1/notifications/unread-count");
}

}  // namespace
