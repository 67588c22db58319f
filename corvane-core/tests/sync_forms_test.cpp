#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/sync_forms.h"

using namespace corvane;

namespace {

// A downloaded list as the sync receives it: the server's body parsed into
// generic values.
std::vector<nlohmann::json> payload(const std::string& text) {
    return nlohmann::json::parse(text).get<std::vector<nlohmann::json>>();
}

std::string dump_all(const std::vector<nlohmann::json>& values) {
    return nlohmann::json(values).dump();
}

// The reading outcome as one text: the records in their file form, or the
// fault.
template <class T>
std::string outcome(const Result<std::vector<T>>& r) {
    if (!r) return "error: " + r.error().to_string();
    OrderedJson list = OrderedJson::array();
    for (const auto& item : *r) list.push_back(to_json(item));
    return list.dump();
}

}  // namespace

TEST(SyncForms, RecordsRoundTripInKeyOrder) {
    HostEntry full{
        "h1", "Prod", "db.example.com", 2222, "root", AuthRef::key("k1"), "p\x01w\xC3\xA9", "",
        "s1", "s2"};
    HostEntry empty_password{"h2", "box", "10.0.0.1", 22, "me", AuthRef::password(), ""};
    HostEntry plain{"h3", "lab", "lab", 0, "u", AuthRef::password()};
    const std::vector<HostEntry> hosts{full, empty_password, plain};
    auto host_values = host_entries_to_values(hosts);
    EXPECT_EQ(
        dump_all(host_values),
        R"([{"auth":{"keyId":"k1","type":"key"},"connectSnippetId":"s1","host":"db.example.com","id":"h1",)"
        R"("jumpHostId":"","name":"Prod","password":"p\u0001wé","port":2222,"reconnectSnippetId":"s2","username":"root"},)"
        R"({"auth":{"type":"password"},"host":"10.0.0.1","id":"h2","name":"box","password":"","port":22,"username":"me"},)"
        R"({"auth":{"type":"password"},"host":"lab","id":"h3","name":"lab","port":0,"username":"u"}])");
    EXPECT_EQ(host_entries_from_values(std::move(host_values)), hosts);

    const std::vector<ForwardRule> rules{
        {"f1", "db", "h1", ForwardKind::Local, "127.0.0.1", 5433, "localhost", 5432, true},
        {"f2", "web", "h2", ForwardKind::Remote, "0.0.0.0", 0, "127.0.0.1", 65535, false}};
    auto rule_values = forward_rules_to_values(rules);
    EXPECT_EQ(
        dump_all(rule_values),
        R"([{"bindHost":"127.0.0.1","bindPort":5433,"enabled":true,"hostId":"h1","id":"f1","kind":"local",)"
        R"("name":"db","targetHost":"localhost","targetPort":5432},)"
        R"({"bindHost":"0.0.0.0","bindPort":0,"enabled":false,"hostId":"h2","id":"f2","kind":"remote",)"
        R"("name":"web","targetHost":"127.0.0.1","targetPort":65535}])");
    EXPECT_EQ(forward_rules_from_values(std::move(rule_values)), rules);

    const std::vector<Snippet> snippets{{"s1", "up", "uptime\n"}, {"", "", ""}};
    auto snippet_values = snippets_to_values(snippets);
    EXPECT_EQ(dump_all(snippet_values),
              R"([{"command":"uptime\n","id":"s1","name":"up"},{"command":"","id":"","name":""}])");
    EXPECT_EQ(snippets_from_values(std::move(snippet_values)), snippets);

    EXPECT_TRUE(host_entries_to_values({}).empty());
    EXPECT_EQ(host_entries_from_values({}), std::vector<HostEntry>{});
}

TEST(SyncForms, DownloadedHostLists) {
    const std::string base =
        R"("id":"a","name":"n","host":"h","port":22,"username":"u","auth":{"type":"password"})";
    const std::string written = "[{" + base + "}]";
    const struct {
        std::string body;
        std::string expected;
    } cases[] = {
        {"[{" + base + "}]", written},
        {"[{" + base + R"(,"password":null})" + "]", written},
        {"[{" + base + R"(,"color":{"r":1}})" + "]", written},
        {R"([{"name":"first",)" + base + "}]", written},  // the later `name` wins
        {R"([{"id":"a","name":"n","host":"h","port":22,"username":"u","auth":{"type":"key","keyId":"1","keyId":"2"}}])",
         R"([{"id":"a","name":"n","host":"h","port":22,"username":"u","auth":{"type":"key","keyId":"2"}}])"},
        {R"([["a","n","h",22,"u",["key","k"],null,"j"]])",
         R"([{"id":"a","name":"n","host":"h","port":22,"username":"u","auth":{"type":"key","keyId":"k"},"jumpHostId":"j"}])"},
        {"[{" + base + "},\"x\"]", "error: invalid type: string \"x\", expected struct HostEntry"},
        {"[{" + base + "},{\"id\":\"b\"}]", "error: missing field `name`"},
        {R"([{"id":"a","name":"n","host":"h","port":22.0,"username":"u","auth":{"type":"password"}}])",
         "error: invalid type: floating point `22.0`, expected u16"},
        {R"([["a","n","h",22,"u"]])",
         "error: invalid length 5, expected struct HostEntry with 10 elements"},
        {"[]", "[]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(host_entries_from_values(payload(c.body))), c.expected) << c.body;
}

TEST(SyncForms, DownloadedRuleAndSnippetLists) {
    EXPECT_EQ(
        outcome(forward_rules_from_values(payload(
            R"([{"id":"r","name":"n","hostId":"h","kind":"remote","bindHost":"b","bindPort":1,"targetHost":"t","targetPort":2}])"))),
        R"([{"id":"r","name":"n","hostId":"h","kind":"remote","bindHost":"b","bindPort":1,"targetHost":"t","targetPort":2,"enabled":true}])");
    EXPECT_EQ(
        outcome(forward_rules_from_values(payload(
            R"([{"id":"r","name":"n","hostId":"h","kind":"Local","bindHost":"b","bindPort":1,"targetHost":"t","targetPort":2}])"))),
        "error: unknown variant `Local`, expected `local` or `remote`");
    EXPECT_EQ(outcome(snippets_from_values(payload(R"([["s","n","ls -l"]])"))),
              R"([{"id":"s","name":"n","command":"ls -l"}])");
    EXPECT_EQ(outcome(snippets_from_values(
                  payload(R"([{"id":"s","name":"n","command":"c"},["s","n"]])"))),
              "error: invalid length 2, expected struct Snippet with 3 elements");
    EXPECT_EQ(outcome(snippets_from_values(payload(R"([null])"))),
              "error: invalid type: null, expected struct Snippet");
}
