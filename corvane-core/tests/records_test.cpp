#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/records.h"

using namespace corvane;

namespace {

// The file reader's outcome as one text: the record written back, or the
// fault with its position.
template <class F>
std::string outcome(const std::string& text, F reader, json::Options options = {}) {
    auto v = json::read_document(text, options, reader);
    if (!v) return "error: " + v.error().to_string();
    return to_json(*v).dump();
}

std::string host_with(const std::string& member, const std::string& value) {
    std::string h =
        R"({"id":"a","name":"n","host":"h","port":22,"username":"u","auth":{"type":"password"}})";
    if (member == "port")
        return R"({"id":"a","name":"n","host":"h","port":)" + value +
               R"(,"username":"u","auth":{"type":"password"}})";
    if (member == "auth")
        return R"({"id":"a","name":"n","host":"h","port":22,"username":"u","auth":)" + value + "}";
    h.pop_back();
    return h + ",\"" + member + "\":" + value + "}";
}

std::string rule_with_kind(const std::string& kind) {
    return R"({"id":"r","name":"n","hostId":"h","kind":)" + kind +
           R"(,"bindHost":"127.0.0.1","bindPort":8080,"targetHost":"t","targetPort":80})";
}

std::string golden_record(const std::string& name) {
    std::ifstream in(std::string(CORVANE_TEST_DATA) + "/records/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

struct ReadingCase {
    std::string input;
    std::string expected;
};

const std::vector<ReadingCase>& host_reading_cases() {
    static const std::string base_written =
        R"({"id":"a","name":"n","host":"h","port":22,"username":"u","auth":{"type":"password"}})";
    static const std::vector<ReadingCase> cases = {
        // Ports.
        {host_with("port", "0"),
         R"({"id":"a","name":"n","host":"h","port":0,"username":"u","auth":{"type":"password"}})"},
        {host_with("port", "65535"),
         R"({"id":"a","name":"n","host":"h","port":65535,"username":"u","auth":{"type":"password"}})"},
        {host_with("port", "65536"),
         "error: invalid value: integer `65536`, expected u16 at line 1 column 44"},
        {host_with("port", "-1"),
         "error: invalid value: integer `-1`, expected u16 at line 1 column 41"},
        {host_with("port", "22.5"),
         "error: invalid type: floating point `22.5`, expected u16 at line 1 column 43"},
        {host_with("port", "2e1"),
         "error: invalid type: floating point `20.0`, expected u16 at line 1 column 42"},
        {host_with("port", R"("22")"),
         "error: invalid type: string \"22\", expected u16 at line 1 column 43"},
        {host_with("port", "null"), "error: invalid type: null, expected u16 at line 1 column 43"},
        // The auth tag in any position, exact case, known values only.
        {host_with("auth", R"({"keyId":"k1","type":"key"})"),
         R"({"id":"a","name":"n","host":"h","port":22,"username":"u","auth":{"type":"key","keyId":"k1"}})"},
        {host_with("auth", R"({"type":"password","keyId":"k1"})"), base_written},
        {host_with("auth", R"({"type":"Key"})"),
         "error: unknown variant `Key`, expected `password` or `key` at line 1 column 77"},
        {host_with("auth", R"({"type":"token"})"),
         "error: unknown variant `token`, expected `password` or `key` at line 1 column 79"},
        {host_with("auth", R"({"keyId":"k1"})"), "error: missing field `type` at line 1 column 78"},
        {host_with("auth", R"({"type":"key"})"),
         "error: missing field `keyId` at line 1 column 79"},
        {host_with("auth", R"({"type":"key","keyId":5})"),
         "error: invalid type: integer `5`, expected a string at line 1 column 89"},
        {host_with("auth", R"({"type":"password","type":"key"})"),
         "error: duplicate field `type` at line 1 column 89"},
        {host_with("auth", R"(["key","k1"])"),
         R"({"id":"a","name":"n","host":"h","port":22,"username":"u","auth":{"type":"key","keyId":"k1"}})"},
        {host_with("auth", R"(["key"])"),
         "error: invalid length 0, expected struct variant AuthRef::Key with 1 element at line 1 "
         "column 72"},
        {host_with("auth", R"("password")"),
         "error: invalid type: string \"password\", expected internally tagged enum AuthRef at "
         "line 1 column 74"},
        // Optional members: "" is present, null and missing are absent.
        {host_with("jumpHostId", R"("")"),
         R"({"id":"a","name":"n","host":"h","port":22,"username":"u","auth":{"type":"password"},"jumpHostId":""})"},
        {host_with("jumpHostId", "null"), base_written},
        {host_with("jumpHostId", "7"),
         "error: invalid type: integer `7`, expected a string at line 1 column 98"},
        // Unknown members are skipped (and dropped on the next write).
        {host_with("color", R"({"deep":[1,2,{"x":null}]})"), base_written},
        // Duplicate keys.
        {R"({"id":"a","id":"b"})", "error: duplicate field `id` at line 1 column 14"},
        // Missing required members, in declaration order.
        {R"({"name":"n"})", "error: missing field `id` at line 1 column 12"},
        {"{}", "error: missing field `id` at line 1 column 2"},
        // Array form: six values and up; too short; too long.
        {R"(["a","n","h",22,"u",{"type":"password"}])", base_written},
        {R"(["a","n","h",22,"u",{"type":"password"},null,"j"])",
         R"({"id":"a","name":"n","host":"h","port":22,"username":"u","auth":{"type":"password"},"jumpHostId":"j"})"},
        {R"(["a","n","h",22,"u"])",
         "error: invalid length 5, expected struct HostEntry with 10 elements at line 1 column 20"},
        {R"(["a","n","h",22,"u",{"type":"password"},null,null,null,null,"x"])",
         "error: invalid length 11, expected fewer elements in array at line 1 column 64"},
        // Other JSON types.
        {R"("host")",
         "error: invalid type: string \"host\", expected struct HostEntry at line 1 column 6"},
        {"42", "error: invalid type: integer `42`, expected struct HostEntry at line 1 column 2"},
        {"null", "error: invalid type: null, expected struct HostEntry at line 1 column 4"},
        // Syntax.
        {"\xEF\xBB\xBF{}", "error: expected value at line 1 column 1"},
        {base_written + " x", "error: trailing characters at line 1 column 86"},
        {"", "error: EOF while parsing a value at line 1 column 0"},
        {"  \n ", "error: EOF while parsing a value at line 2 column 1"},
        {R"({"id":"a)", "error: EOF while parsing a string at line 1 column 8"},
        {R"({"id" "a"})", "error: expected `:` at line 1 column 7"},
        {R"({"id":"a",})", "error: trailing comma at line 1 column 11"},
        {R"({"id":"\ud800"})", "error: invalid unicode code point at line 1 column 13"},
        {"{\"id\":\"a\x01\"}",
         "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column "
         "9"},
    };
    return cases;
}

TEST(Records, HostEntryReadingTable) {
    for (const auto& c : host_reading_cases()) {
        EXPECT_EQ(outcome(c.input, read_host_entry), c.expected) << c.input;
    }
}

// A parsed value (a command argument) is read in place and gives what its
// compact text gives, without positions.
TEST(Records, ParsedValuesReadInPlaceAsTheirText) {
    auto in_place = [](const nlohmann::json& v) {
        auto h = json::read_value(v, read_host_entry);
        return h ? to_json(*h).dump() : "error: " + h.error().to_string();
    };
    int compared = 0;
    for (const auto& c : host_reading_cases()) {
        const auto v = nlohmann::json::parse(c.input, nullptr, false);
        if (v.is_discarded()) continue;
        EXPECT_EQ(in_place(v), outcome(v.dump(), read_host_entry, {.positions = false})) << c.input;
        ++compared;
    }
    EXPECT_GT(compared, 30);

    // Values built in code hold non-negative integers as signed.
    nlohmann::json built = {{"id", "a"},       {"name", "n"},
                            {"host", "h"},     {"port", 22},
                            {"username", "u"}, {"auth", {{"type", "password"}}},
                            {"extra", -1},     {"more", {1, 2.5, nullptr, true}}};
    EXPECT_EQ(
        in_place(built),
        R"({"id":"a","name":"n","host":"h","port":22,"username":"u","auth":{"type":"password"}})");
    built["port"] = -22;
    EXPECT_EQ(in_place(built), "error: invalid value: integer `-22`, expected u16");
    built["port"] = 22;
    built["name"] = std::string("n\xff");
    EXPECT_EQ(in_place(built), in_place(nlohmann::json::parse(built.dump(
                                   -1, ' ', false, nlohmann::json::error_handler_t::replace))));

    // The same nesting limit as text.
    auto nested = [](int depth) {
        nlohmann::json v = nlohmann::json::array();
        for (int i = 1; i < depth; ++i) v = nlohmann::json::array({std::move(v)});
        nlohmann::json h = nlohmann::json::parse(host_with("extra", "0"));
        h["extra"] = std::move(v);
        return h;
    };
    EXPECT_EQ(in_place(nested(127)).rfind("{", 0), 0u);
    EXPECT_EQ(in_place(nested(128)), "error: recursion limit exceeded");
}

TEST(Records, NestingDeeperThan128IsRejected) {
    auto nested = [](int depth) {
        return host_with("extra", std::string(depth, '[') + std::string(depth, ']'));
    };
    // The host object itself is one level.
    EXPECT_EQ(outcome(nested(127), read_host_entry).rfind("{", 0), 0u);
    EXPECT_EQ(outcome(nested(128), read_host_entry),
              "error: recursion limit exceeded at line 1 column 220");
}

TEST(Records, ForwardRuleReadingTable) {
    const std::string local =
        R"({"id":"r","name":"n","hostId":"h","kind":"local","bindHost":"127.0.0.1","bindPort":8080,"targetHost":"t","targetPort":80,"enabled":true})";
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {rule_with_kind(R"("local")"), local},
        {rule_with_kind(R"({"local":null})"), local},
        {rule_with_kind(R"({"remote": null})"),
         R"({"id":"r","name":"n","hostId":"h","kind":"remote","bindHost":"127.0.0.1","bindPort":8080,"targetHost":"t","targetPort":80,"enabled":true})"},
        {rule_with_kind(R"("Local")"),
         "error: unknown variant `Local`, expected `local` or `remote` at line 1 column 48"},
        {rule_with_kind(R"({"Remote":null})"),
         "error: unknown variant `Remote`, expected `local` or `remote` at line 1 column 50"},
        {rule_with_kind("1"),
         "error: invalid type: integer `1`, expected enum ForwardKind at line 1 column 42"},
        {R"({"id":"r","name":"n","hostId":"h","kind":"local","bindHost":"b","bindPort":1,"targetHost":"t","targetPort":2,"enabled":"true"})",
         "error: invalid type: string \"true\", expected a boolean at line 1 column 125"},
        {R"(["r","n","h","remote","b",1,"t",2])",
         R"({"id":"r","name":"n","hostId":"h","kind":"remote","bindHost":"b","bindPort":1,"targetHost":"t","targetPort":2,"enabled":true})"},
        {R"(["r","n","h","remote","b",1,"t",2,false])",
         R"({"id":"r","name":"n","hostId":"h","kind":"remote","bindHost":"b","bindPort":1,"targetHost":"t","targetPort":2,"enabled":false})"},
        {R"(["r","n","h","remote","b",1,"t"])",
         "error: invalid length 7, expected struct ForwardRule with 9 elements at line 1 column "
         "32"},
        {R"(["r","n","h","remote","b",1,"t",2,true,1])",
         "error: invalid length 10, expected fewer elements in array at line 1 column 41"},
        {"[]",
         "error: invalid length 0, expected struct ForwardRule with 9 elements at line 1 column 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.input, read_forward_rule), c.expected) << c.input;
}

TEST(Records, SnippetReadingTable) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {R"({"command":"ls\n","name":"list","id":"s"})",
         R"({"id":"s","name":"list","command":"ls\n"})"},
        {R"(["s","list","ls"])", R"({"id":"s","name":"list","command":"ls"})"},
        {R"(["s","list"])",
         "error: invalid length 2, expected struct Snippet with 3 elements at line 1 column 12"},
        {R"(["s","list","ls",1])",
         "error: invalid length 4, expected fewer elements in array at line 1 column 19"},
        {R"({"id":"s","name":"n"})", "error: missing field `command` at line 1 column 21"},
        {R"({"id":"s","name":"n","command":null})",
         "error: invalid type: null, expected a string at line 1 column 35"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input, read_snippet), c.expected) << c.input;
}

TEST(Records, LaterDuplicateWinsWhenAsked) {
    json::Options later{.positions = false, .duplicates = json::Duplicates::LaterWins};
    EXPECT_EQ(outcome(R"({"id":"a","name":"n","command":"x","id":"b"})", read_snippet, later),
              R"({"id":"b","name":"n","command":"x"})");
    EXPECT_EQ(
        outcome(host_with("auth", R"({"type":"key","keyId":"1","keyId":"2"})"), read_host_entry,
                later),
        R"({"id":"a","name":"n","host":"h","port":22,"username":"u","auth":{"type":"key","keyId":"2"}})");
    // Without positions, faults carry none.
    EXPECT_EQ(outcome(R"({"id":"a"})", read_snippet, later), "error: missing field `name`");
}

TEST(Records, WrittenFilesMatchGoldenBytes) {
    HostEntry full{"h1",
                   "Prod \"db\"",
                   "db.example.com",
                   2222,
                   "root",
                   AuthRef::key("k1"),
                   "p\x01w\xC3\xA9",
                   "",
                   "s1",
                   "s2"};
    HostEntry plain{"h2", "box", "10.0.0.1", 22, "me", AuthRef::password()};
    EXPECT_EQ(records_file_text(std::vector<HostEntry>{full, plain}), golden_record("hosts.json"));
    EXPECT_EQ(records_file_text(std::vector<HostEntry>{}), "[]");

    ForwardRule rule{"f1", "web", "h1", ForwardKind::Remote, "0.0.0.0", 0, "localhost", 80, false};
    Snippet snippet{"s1", "tab\there", "echo \"hi\"\r\n"};
    EXPECT_EQ(records_file_text(std::vector<ForwardRule>{rule}), golden_record("forwards.json"));
    EXPECT_EQ(records_file_text(std::vector<Snippet>{snippet}), golden_record("snippets.json"));

    // Every written form reads back to the same record.
    auto hosts = json::read_document(golden_record("hosts.json"), {}, [](json::Reader& r) {
        return read_list<HostEntry>(r, read_host_entry);
    });
    ASSERT_TRUE(hosts) << hosts.error().to_string();
    EXPECT_EQ(*hosts, (std::vector<HostEntry>{full, plain}));
    auto rules = json::read_document(golden_record("forwards.json"), {}, [](json::Reader& r) {
        return read_list<ForwardRule>(r, read_forward_rule);
    });
    ASSERT_TRUE(rules);
    EXPECT_EQ(rules->at(0), rule);
    auto snippets = json::read_document(golden_record("snippets.json"), {}, [](json::Reader& r) {
        return read_list<Snippet>(r, read_snippet);
    });
    ASSERT_TRUE(snippets);
    EXPECT_EQ(snippets->at(0), snippet);
}

// The records are written straight to text, as the library writes their
// generic values: compact for answers, indented for files.
TEST(Records, WrittenStraightAsTheLibraryWritesThem) {
    const std::vector<HostEntry> hosts = {
        {"h1", "Prod \"db\" \u00e9\u20ac", "db", 2222, "root", AuthRef::key("k\\1"), "p\x01w\x7f",
         "", "s1", "s2"},
        {"h2", "", "10.0.0.1", 65535, "me", AuthRef::password()},
    };
    const std::vector<ForwardRule> rules = {
        {"f1", "web", "h1", ForwardKind::Remote, "0.0.0.0", 0, "localhost", 80, false},
        {"f2", "db\n", "h2", ForwardKind::Local, "::1", 5432, "db", 5432, true}};
    const std::vector<Snippet> snippets = {{"s1", "tab\there", "echo \"hi\"\r\n\x1f"}};
    const auto check = [](const auto& list) {
        OrderedJson array = OrderedJson::array();
        for (const auto& item : list) array.push_back(to_json(item));
        EXPECT_EQ(records_json(list), array.dump());
        EXPECT_EQ(records_file_text(list), array.dump(2));
    };
    check(hosts);
    check(rules);
    check(snippets);
    check(std::vector<Snippet>{});
}

TEST(Records, GenericValuesReadWithoutPositions) {
    auto v = nlohmann::json::parse(
        R"({"id":"a","name":"n","host":"h","port":5.0,"username":"u","auth":{"type":"password"}})");
    auto h = json::read_value(v, read_host_entry);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().to_string(), "invalid type: floating point `5.0`, expected u16");
}
