/*
 * Tests how the API-key commands read the server's reply. Each case injects the next answer for
 * one method and path, and compares the command's answer exactly or by its start. The list and
 * create replies must map to a fixed set of fields in a fixed order, with extra server fields
 * dropped and missing or mistyped ones refused. The revoke, mark-read and delete commands accept
 * any JSON reply, and their requests still show in the server log.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account_world.h"

using corvane::test::AccountWorld;
using corvane::test::text_matches;
using nlohmann::json;

namespace {

// Prefix of every malformed-reply answer. Cases add the reader's message and end in "…", so
// text_matches compares only the start.
const std::string kBad = "err \"bad server response: ";

struct Reply {
    std::string body;
    std::string answer;  // exact, or the start when it ends in "…"
};

// One signed-in world serves all cases. Each case injects a status 200 answer with its body for
// the next call to method and path, so the call gets exactly that body.
void run_table(const char* command, const json& args, const char* method, const char* path,
               const std::vector<Reply>& cases) {
    AccountWorld w(AccountWorld::signed_in());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        w.server.inject(method, path, 200, c.body);
        EXPECT_PRED2(text_matches, w.f.call(command, args), c.answer);
    }
}

// Listed keys carry the five keys in order, null when unset, and never
// anything the server adds (a secret least of all).
TEST(ApiKeys, ListReplyTable) {
    // The object is left open so cases can append fields before closing it with "}".
    const std::string key = R"({"id":"k1","name":"n","created_at":"C")";
    // The expected list always holds all five fields in this order, with null for the two the
    // server left out.
    const std::string plain = R"(ok [{"id":"k1","name":"n","created_at":"C","last_used_at":null,)"
                              R"("revoked_at":null}])";
    // Fields in another order come out reordered, and a key given as a five-element array is read
    // by position. A top-level array holding one key list is taken like the object, while an array
    // of two lists, or an empty one, fails on its length.
    run_table(
        "apikey_list", json::object(), "GET", "/api/v1/keys",
        {
            {R"({"keys": [)" + key + "}]}", plain},
            {R"({"keys": [)" + key + R"(,"last_used_at":null,"revoked_at":null}]})", plain},
            {R"({"keys": [)" + key + R"(,"key":"secret-text","prefix":"cvk"}]})", plain},
            {R"({"keys": [{"revoked_at":"R","last_used_at":"L","created_at":"C","name":"n",)"
             R"("id":"k1"}]})",
             R"(ok [{"id":"k1","name":"n","created_at":"C","last_used_at":"L","revoked_at":"R"}])"},
            {R"({"keys": [["k1","n","C",null,"R"]]})",
             R"(ok [{"id":"k1","name":"n","created_at":"C","last_used_at":null,"revoked_at":"R"}])"},
            {R"({"keys": []})", "ok []"},
            {"[[" + key + "}]]", plain},
            {R"({"keys": [)" + key + R"(}, {"id":"k2","name":"n"}]})",
             kBad + "missing field `created_at`…"},
            {R"({"keys": [{"id":"k2","name":"n","created_at":null}]})",
             kBad + "invalid type: null, expected a string…"},
            {R"({"keys": [)" + key + R"(,"revoked_at":7}]})", kBad + "invalid type: integer…"},
            {R"({"keys": null})", kBad + "invalid type: null, expected a sequence…"},
            // A bare list is taken only as a one-element array holding it.
            {"[" + key + "}]", kBad + "invalid type: map, expected a sequence…"},
            {"[[" + key + "}], []]", kBad + "invalid length 2…"},
            {"[]", kBad + "invalid length 0…"},
        });
}

// The answer always has id, name, key and created_at in that order. The extra "owner" is dropped,
// and a four-element array is read by position, so three elements fail on length.
TEST(ApiKeys, CreateReplyTable) {
    const std::string created = R"(ok {"id":"k1","name":"n","key":"S","created_at":"C"})";
    run_table("apikey_create", json{{"name", ""}}, "POST", "/api/v1/keys",
              {
                  {R"({"created_at":"C","key":"S","name":"n","id":"k1"})", created},
                  {R"({"id":"k1","name":"n","key":"S","created_at":"C","owner":"u1"})", created},
                  {R"(["k1","n","S","C"])", created},
                  {R"({"id":"k1","name":"n","created_at":"C"})", kBad + "missing field `key`…"},
                  {R"({"id":"k1","name":"n","key":null,"created_at":"C"})",
                   kBad + "invalid type: null, expected a string…"},
                  {R"(["k1","n","S"])", kBad + "invalid length 3…"},
                  {"{}", kBad + "missing field `id`…"},
              });
}

// Revoking, marking read and deleting take any JSON reply; an empty one
// fails although the server has acted.
TEST(ApiKeys, AnyReplyTable) {
    // Each command runs with id "k1", so its path ends in that segment.
    struct Command {
        const char* name;
        const char* method;
        const char* path;
    };
    const Command commands[] = {
        {"apikey_revoke", "DELETE", "/api/v1/keys/k1"},
        {"notification_mark_read", "POST", "/api/v1/notifications/k1/read"},
        {"notification_delete", "DELETE", "/api/v1/notifications/k1"},
    };
    struct Case {
        int status;
        std::string body;
        std::string answer;
    };
    // Any parseable JSON body, object, array or scalar, answers "ok null". An empty 204 body and
    // broken JSON fail as bad responses. On 404, a string "error" becomes the answer, and a
    // non-string one gives the generic text with the status.
    const Case cases[] = {
        {200, "{}", "ok null"},
        {200, R"([1, "x", null])", "ok null"},
        {200, "false", "ok null"},
        {204, "", kBad + "…"},
        {200, "{", kBad + "…"},
        {404, R"({"error":"x"})", R"(err "x")"},
        {404, R"({"error":7})", R"x(err "server error (404 Not Found)")x"},
    };
    AccountWorld w(AccountWorld::signed_in());
    for (const auto& cmd : commands) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(cmd.name) + " " + c.body);
            w.server.inject(cmd.method, cmd.path, c.status, c.body);
            EXPECT_PRED2(text_matches, w.f.call(cmd.name, json{{"id", "k1"}}), c.answer);
            // Even when the answer is a failure, the request reached the server and is its latest
            // logged line.
            EXPECT_EQ(w.server.lines().back(), std::string(cmd.method) + " " + cmd.path);
        }
    }
}

}  // namespace
