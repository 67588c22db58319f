/*
 * Checks that the three commands taking one resource id put it into the request path as a single
 * percent-encoded segment. It also checks that they refuse, with a fixed message and without
 * contacting the server, an id that is empty, "." or "..", missing, or not a string. Each command
 * from id_commands runs against every case on one signed-in world. The server's log size before
 * and after each call shows whether anything was sent. A second test shows that every account
 * command is refused while signed out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account_world.h"

using corvane::test::AccountWorld;
using corvane::test::text_matches;
using nlohmann::json;

namespace {

struct IdCommand {
    const char* name;
    std::string line;  // method and path, with "{}" for the segment
};

// Built once on first use and shared by both loops of IdTable. Each line holds exactly one "{}"
// for with_segment to fill.
const std::vector<IdCommand>& id_commands() {
    static const std::vector<IdCommand> commands = {
        {"notification_mark_read", "POST /api/v1/notifications/{}/read"},
        {"notification_delete", "DELETE /api/v1/notifications/{}"},
        {"apikey_revoke", "DELETE /api/v1/keys/{}"},
    };
    return commands;
}

// Fills the first "{}" of a request line with the expected encoded segment: "DELETE
// /api/v1/keys/{}" with "a%2Fb" gives "DELETE /api/v1/keys/a%2Fb". The line is taken by value, so
// the table stays unchanged.
std::string with_segment(std::string line, const std::string& segment) {
    return line.replace(line.find("{}"), 2, segment);
}

// An id is one path segment, whatever it holds; one that would name
// another resource is refused before anything is sent.
TEST(AccountIds, IdTable) {
    struct Case {
        json args;
        std::string segment;  // "" when nothing is sent
        std::string answer;   // for what is refused
    };
    // "..." passes while "." and ".." fail, so only the two dot names are refused. A "/" inside an
    // id is encoded rather than splitting the path, and non-ASCII bytes are encoded one by one.
    // Refusals spell the command as NAME, which is filled in per command below.
    const Case cases[] = {
        {json{{"id", "k1"}}, "k1", ""},
        {json{{"id", "a/b"}}, "a%2Fb", ""},
        {json{{"id", "a b?#"}}, "a%20b%3F%23", ""},
        {json{{"id", "\xC3\xA9"}}, "%C3%A9", ""},
        {json{{"id", "..."}}, "...", ""},
        {json{{"id", ""}}, "", R"(err "invalid id: ")"},
        {json{{"id", "."}}, "", R"(err "invalid id: .")"},
        {json{{"id", ".."}}, "", R"(err "invalid id: ..")"},
        {json::object(), "",
         "err \"invalid args `id` for command `NAME`: command NAME missing "
         "required key id\""},
        {json{{"id", 5}}, "",
         "err \"invalid args `id` for command `NAME`: invalid type: integer `5`, expected a "
         "string\""},
    };
    // The world's stored token tok-1 is made known to the server before any call.
    AccountWorld w(AccountWorld::signed_in());
    w.add_me();
    for (const auto& cmd : id_commands()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(cmd.name) + " " + c.args.dump());
            // The log size before the call is the baseline. A refused id must leave it unchanged,
            // and a sent one must add exactly one entry.
            const auto count = w.server.log().size();
            const std::string answer = w.f.call(cmd.name, c.args);
            const auto lines = w.server.lines();
            if (c.segment.empty()) {
                std::string expected = c.answer;
                // Every NAME is replaced, with the search restarting from the front each time.
                // This ends because no command name contains "NAME". For apikey_revoke, the
                // missing-key message names apikey_revoke twice.
                for (auto at = expected.find("NAME"); at != std::string::npos;
                     at = expected.find("NAME"))
                    expected.replace(at, 4, cmd.name);
                EXPECT_EQ(answer, expected);
                EXPECT_EQ(lines.size(), count);
            } else {
                // The test server knows none of them.
                EXPECT_TRUE(answer.starts_with("err \"unknown ")) << answer;
                ASSERT_EQ(lines.size(), count + 1);
                // The last logged line is the request this call sent, so its path must carry the
                // encoded segment.
                EXPECT_EQ(lines.back(), with_segment(cmd.line, c.segment));
            }
        }
    }

    // The id is checked before the sign-in.
    AccountWorld out;
    // This world has no settings file and nobody signed in. A ".." id still gets the invalid-id
    // answer for each command, and the log stays empty.
    for (const auto& cmd : id_commands())
        EXPECT_EQ(out.f.call(cmd.name, json{{"id", ".."}}), R"(err "invalid id: ..")");
    EXPECT_TRUE(out.server.log().empty());
}

// Every account command, those without an id included, answers "not logged in" and sends nothing.
// This holds both in a world never signed in and in one signed out by account_logout.
TEST(AccountIds, SignedOutEveryCommandSendsNothing) {
    const std::pair<const char*, json> calls[] = {
        {"account_verify_email", json{{"code", "123456"}}},
        {"account_resend_code", json::object()},
        {"account_delete", json::object()},
        {"notifications_list", json{{"before", "n1"}, {"limit", 50}}},
        {"notifications_unread_count", json::object()},
        {"notification_mark_read", json{{"id", "n1"}}},
        {"notification_delete", json{{"id", "n1"}}},
        {"apikey_list", json::object()},
        {"apikey_create", json{{"name", "n"}}},
        {"apikey_revoke", json{{"id", "k1"}}},
    };
    // Signed out since the start, and signed out by a logout.
    AccountWorld fresh;
    AccountWorld logged_out(AccountWorld::signed_in());
    logged_out.f.call("account_logout", "{}");
    for (auto* w : {&fresh, &logged_out}) {
        for (const auto& [name, args] : calls)
            EXPECT_EQ(w->f.call(name, args), R"(err "not logged in")") << name;
        EXPECT_TRUE(w->server.log().empty());
    }
    // The fresh world started with no settings file, and none of the refused calls wrote one.
    EXPECT_FALSE(fresh.f.exists("settings.json"));
}

}  // namespace
