/*
 * Checks the host, forward and snippet record commands through CommandFixture, which seeds JSON
 * files in a scratch place, runs a command by name and returns its answer as text starting with
 * "ok " or "err ". Each test seeds a file, calls commands, then checks three things: the answer
 * text, the file afterwards, and how many syncs the fixture counted. A save or delete that changes
 * a file is expected to add exactly one sync, while a failure or a delete that matches nothing
 * adds none and leaves the file byte for byte. The password cases also require that no answer or
 * list shows a password, while hosts.json keeps it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "command_fixture.h"

using corvane::test::CommandFixture;
using nlohmann::json;

namespace {

// Two saved hosts: h1 with a stored password, h2 without.
const char* kTwoHosts = R"([
  {"id": "h1", "name": "one", "host": "a.example", "port": 22, "username": "u",
   "auth": {"type": "password"}, "password": "old"},
  {"id": "h2", "name": "two", "host": "b.example", "port": 2222, "username": "v",
   "auth": {"type": "key", "keyId": "k"}}
])";

// Builds the smallest host entry the save accepts, with no password member; an empty id asks the
// save to create a new host with a 36-character id.
json host_entry(const std::string& id) {
    return {{"id", id},   {"name", "n"},      {"host", "h.example"},
            {"port", 22}, {"username", "me"}, {"auth", {{"type", "password"}}}};
}

// Whether an "ok" answer (one host or a list) carries a password member.
bool carries_password(const std::string& answer) {
    // Skips the three characters of "ok ", so the answer must start with them or the parse sees
    // the wrong text.
    const json v = json::parse(answer.substr(3));
    // A save answers with one object, a list with an array; any password member in either counts.
    if (v.is_object()) return v.contains("password");
    for (const auto& h : v)
        if (h.contains("password")) return true;
    return false;
}

// The stored password of the host with this id in hosts.json; "absent" when
// it has none, "no host" when there is no such host.
std::string stored_password(const CommandFixture& f, const std::string& id) {
    // Reads the file again on each call, so it reports what the last command actually wrote.
    for (const auto& h : json::parse(f.read("hosts.json"))) {
        // The first host with a matching id decides the result.
        if (h["id"] != id) continue;
        return h.contains("password") ? h["password"].get<std::string>() : "absent";
    }
    return "no host";
}

// The stored password follows only the separate password argument: for a known id null or a
// left-out key keeps the old one, while any text, even empty, replaces it. A password member
// inside the entry never counts, and new hosts get a password only from the argument.
TEST(VaultSaveHost, PasswordTable) {
    struct Case {
        const char* what;
        std::string id;
        // Distinguishes an explicit JSON null from a key left out, since the two are tested
        // separately.
        std::optional<json> password;      // the argument; nullopt: key left out
        std::optional<std::string> inner;  // a password member inside the entry
        std::string expected;              // stored afterwards
    };
    const Case cases[] = {
        {"known id, null keeps", "h1", json(nullptr), std::nullopt, "old"},
        {"known id, absent keeps", "h1", std::nullopt, std::nullopt, "old"},
        {"known id, empty text stores empty", "h1", json(""), std::nullopt, ""},
        {"known id, text replaces", "h1", json("new"), std::nullopt, "new"},
        {"known id, entry member ignored", "h1", std::nullopt, "inner", "old"},
        {"known id without password stays without", "h2", json(nullptr), "inner", "absent"},
        {"empty id, entry member ignored", "", json(nullptr), "inner", "absent"},
        {"empty id, text stored", "", json("p"), "inner", "p"},
        {"unknown id appended without password", "h9", std::nullopt, "inner", "absent"},
        {"unknown id with text", "h9", json("x"), std::nullopt, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fixture per case, so every case starts from kTwoHosts and a sync count of zero.
        CommandFixture f;
        f.write("hosts.json", kTwoHosts);
        json entry = host_entry(c.id);
        if (c.inner) entry["password"] = *c.inner;
        json args = {{"entry", entry}};
        if (c.password) args["password"] = *c.password;

        const std::string answer = f.call("vault_save_host", args);
        ASSERT_TRUE(answer.starts_with("ok ")) << answer;
        EXPECT_FALSE(carries_password(answer)) << answer;
        const json saved = json::parse(answer.substr(3));
        const std::string id = saved["id"];
        // An empty id is replaced by a new 36-character id, so the host is looked up under that id
        // afterwards.
        if (c.id.empty()) {
            EXPECT_EQ(id.size(), 36u);
        } else {
            EXPECT_EQ(id, c.id);
        }
        EXPECT_EQ(stored_password(f, id), c.expected);
        // One successful save asks for exactly one sync.
        EXPECT_EQ(f.syncs(), 1u);

        // The list never shows a password either, while the file keeps them.
        EXPECT_FALSE(carries_password(f.call("vault_list_hosts", "{}")));
        // Only the saved host may change; for example "empty id, text stored" adds a new host
        // holding "p" while h1 still holds "old".
        EXPECT_EQ(stored_password(f, "h1"), id == "h1" ? c.expected : "old");
    }
}

// The reply repeats the entry compactly in its key order, without the password; h2 is a valid jump
// host because it exists and has no jump host itself.
TEST(VaultSaveHost, ReplacesInPlaceAndAppendsInTheReplyForm) {
    CommandFixture f;
    f.write("hosts.json", kTwoHosts);
    json entry = host_entry("h1");
    entry["jumpHostId"] = "h2";
    EXPECT_EQ(f.call("vault_save_host", json{{"entry", entry}}),
              R"(ok {"id":"h1","name":"n","host":"h.example","port":22,"username":"me",)"
              R"("auth":{"type":"password"},"jumpHostId":"h2"})");
    // The save replaced h1 at index 0 instead of appending, and kept its stored password although
    // the entry had none.
    const json hosts = json::parse(f.read("hosts.json"));
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0]["host"], "h.example");
    EXPECT_EQ(hosts[0]["password"], "old");
    EXPECT_EQ(hosts[1]["id"], "h2");

    // Two saves with an empty id are two hosts.
    const json a = f.ok("vault_save_host", {{"entry", host_entry("")}});
    const json b = f.ok("vault_save_host", {{"entry", host_entry("")}});
    EXPECT_NE(a["id"], b["id"]);
    EXPECT_EQ(json::parse(f.read("hosts.json")).size(), 4u);
    EXPECT_EQ(f.syncs(), 3u);
}

// Every failure, whether from a jump-host check, an unreadable file or a bad argument, must leave
// the file text unchanged and ask for no sync.
TEST(VaultSaveHost, FailuresWriteNothingAndAskForNoSync) {
    const std::string on_disk = R"([
  {"id": "a", "name": "a", "host": "a", "port": 22, "username": "u",
   "auth": {"type": "password"}, "jumpHostId": "b"},
  {"id": "b", "name": "b", "host": "b", "port": 22, "username": "u",
   "auth": {"type": "password"}}
])";
    // Each case carries a valid password text, so only the jump host decides the outcome.
    auto with_jump = [](std::string id, std::string jump) {
        json e = host_entry(std::move(id));
        e["jumpHostId"] = std::move(jump);
        return json{{"entry", e}, {"password", "secret"}};
    };
    struct Case {
        const char* what;
        std::string file;
        json args;
        std::string answer;
    };
    // Saving b with jump host a reports a cycle, not two hops, although a also has a jump host:
    // the cycle check wins here. Saving c with jump host a reports two hops.
    const Case cases[] = {
        {"jump host missing", on_disk, with_jump("c", "nope"),
         R"(err "vault error: jump host not found: nope")"},
        {"jump host is itself", on_disk, with_jump("b", "b"),
         R"(err "vault error: jump host cannot be the host itself")"},
        // The check sees b's stored jump host a, whose own jump host is b.
        {"cycle through the stored list", on_disk, with_jump("b", "a"),
         R"(err "vault error: jump host cycle is not allowed")"},
        {"two hops", on_disk, with_jump("c", "a"),
         R"(err "vault error: only a single jump hop is supported: the jump host itself has a jump host")"},
        {"malformed file", "[{]", json{{"entry", host_entry("")}, {"password", "p"}},
         R"(err "json error: key must be a string at line 1 column 3")"},
        {"entry missing", on_disk, json{{"password", "p"}},
         "err \"invalid args `entry` for command `vault_save_host`: command vault_save_host "
         "missing required key entry\""},
        {"password not a text", on_disk, json{{"entry", host_entry("")}, {"password", 5}},
         "err \"invalid args `password` for command `vault_save_host`: invalid type: integer "
         "`5`, expected a string\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CommandFixture f;
        f.write("hosts.json", c.file);
        EXPECT_EQ(f.call("vault_save_host", c.args), c.answer);
        // Compares the exact text, so even rewriting the same hosts in another format would fail.
        EXPECT_EQ(f.read("hosts.json"), c.file);
        EXPECT_EQ(f.syncs(), 0u);
    }
}

// Deleting removes every host with the id, here both "j" entries, and leaves t's jumpHostId
// pointing at the removed id.
TEST(VaultDeleteHost, RemovesEveryMatchAndLeavesReferences) {
    CommandFixture f;
    const std::string file = R"([
  {"id": "j", "name": "j", "host": "j", "port": 22, "username": "u", "auth": {"type": "password"}},
  {"id": "t", "name": "t", "host": "t", "port": 22, "username": "u", "auth": {"type": "password"},
   "jumpHostId": "j"},
  {"id": "j", "name": "j2", "host": "j2", "port": 22, "username": "u", "auth": {"type": "password"}}
])";
    f.write("hosts.json", file);
    // An id that matches nothing answers "ok false" without writing or syncing.
    EXPECT_EQ(f.call("vault_delete_host", R"({"id": "zz"})"), "ok false");
    EXPECT_EQ(f.read("hosts.json"), file);
    EXPECT_EQ(f.syncs(), 0u);

    EXPECT_EQ(f.call("vault_delete_host", R"({"id": "j"})"), "ok true");
    EXPECT_EQ(f.syncs(), 1u);
    const json hosts = json::parse(f.read("hosts.json"));
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0]["jumpHostId"], "j");
}

// With no file each list answers an empty array; a snippet missing its command fails with the
// parser's position; and listing never creates hosts.json.
TEST(RecordLists, EmptyWithoutAFileAndFailWithTheFileText) {
    CommandFixture f;
    for (const char* name : {"vault_list_hosts", "forward_list", "snippet_list"})
        EXPECT_EQ(f.call(name, "{}"), "ok []") << name;
    f.write("snippets.json", R"([{"id": "s", "name": "n"}])");
    EXPECT_EQ(f.call("snippet_list", "{}"),
              R"(err "json error: missing field `command` at line 1 column 25")");
    EXPECT_FALSE(f.exists("hosts.json"));
}

// forward_save replaces only the first rule with a matching id, leaves the duplicate after it,
// does not check that hostId names a host, and adds "enabled": true when the rule leaves it out.
TEST(ForwardSave, ReplacesTheFirstMatchOnlyAndDefaultsToEnabled) {
    CommandFixture f;
    const std::string file = R"([
  {"id": "r", "name": "first", "hostId": "h", "kind": "local", "bindHost": "127.0.0.1",
   "bindPort": 1, "targetHost": "t", "targetPort": 2, "enabled": false},
  {"id": "r", "name": "second", "hostId": "h", "kind": "local", "bindHost": "127.0.0.1",
   "bindPort": 1, "targetHost": "t", "targetPort": 2, "enabled": false}
])";
    f.write("forwards.json", file);
    const json rule = {{"id", "r"},
                       {"name", "new"},
                       {"hostId", "nowhere"},
                       {"kind", "remote"},
                       {"bindHost", "0.0.0.0"},
                       {"bindPort", 8080},
                       {"targetHost", "localhost"},
                       {"targetPort", 80}};
    EXPECT_EQ(
        f.call("forward_save", json{{"rule", rule}}),
        R"(ok {"id":"r","name":"new","hostId":"nowhere","kind":"remote","bindHost":"0.0.0.0",)"
        R"("bindPort":8080,"targetHost":"localhost","targetPort":80,"enabled":true})");
    const json listed = f.ok("forward_list", json::object());
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["name"], "new");
    EXPECT_EQ(listed[1]["name"], "second");
    EXPECT_EQ(f.syncs(), 1u);

    // An empty id gets a new 36-character id and appends, taking the list from 2 to 3 rules and
    // the sync count from 1 to 2.
    json fresh = rule;
    fresh["id"] = "";
    EXPECT_EQ(f.ok("forward_save", {{"rule", fresh}})["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(f.ok("forward_list", json::object()).size(), 3u);
    EXPECT_EQ(f.syncs(), 2u);

    // A rule its reader rejects changes nothing.
    json bad = rule;
    // An unknown kind fails while the argument is read, so the count stays at 2.
    bad["kind"] = "sideways";
    EXPECT_TRUE(
        f.call("forward_save", json{{"rule", bad}})
            .starts_with("err \"invalid args `rule` for command `forward_save`: unknown variant"));
    EXPECT_EQ(f.syncs(), 2u);
}

// snippet_save works with no file yet; the test then writes the file itself, which counts no sync,
// adding two snippets that share the id "dup".
TEST(Snippets, SaveAppendsAndDeleteRemovesEveryMatch) {
    CommandFixture f;
    const json saved =
        f.ok("snippet_save", {{"snippet", {{"id", ""}, {"name", "n"}, {"command", "ls"}}}});
    EXPECT_EQ(saved["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(f.syncs(), 1u);
    f.write("snippets.json", "[\n  " + saved.dump() +
                                 ",\n  {\"id\": \"dup\", \"name\": \"a\", \"command\": \"a\"},"
                                 "\n  {\"id\": \"dup\", \"name\": \"b\", \"command\": \"b\"}\n]");

    // Both "dup" entries go in one delete with one sync, leaving only the saved snippet.
    EXPECT_EQ(f.call("snippet_delete", R"({"id": "dup"})"), "ok true");
    EXPECT_EQ(f.syncs(), 2u);
    EXPECT_EQ(f.ok("snippet_list", json::object()), json::array({saved}));
    const std::string after = f.read("snippets.json");
    // A second delete of the same id finds nothing, so the file and the sync count stay as they
    // were.
    EXPECT_EQ(f.call("snippet_delete", R"({"id": "dup"})"), "ok false");
    EXPECT_EQ(f.read("snippets.json"), after);
    EXPECT_EQ(f.syncs(), 2u);
}

}  // namespace
