// The page's host type (api/transport/bridgeTypes.ts, written from the
// record list) against the hosts the back end answers with: every member an
// answer carries is declared there with its JSON type, every declared
// member is one an answer carries, and what the page sends back is read
// again. The stored password is never either.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "command_fixture.h"
#include "json_type.h"

using corvane::test::CommandFixture;
using corvane::test::json_type;
using nlohmann::json;

// Named: a unity batch shares one anonymous namespace among its files.
namespace page_host_type {

// One declared member: its TypeScript type and whether it may be left out.
struct Member {
    std::string type;
    bool optional = false;
};
using Members = std::map<std::string, Member, std::less<>>;

std::string trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\n");
    if (first == std::string_view::npos) return "";
    return std::string(s.substr(first, s.find_last_not_of(" \t\n") - first + 1));
}

// The members of an object type's body ("a: T; b?: U", one a line or not).
Members members_of(std::string_view body) {
    Members members;
    std::size_t start = 0;
    while (start < body.size()) {
        auto end = body.find_first_of(";\n", start);
        if (end == std::string_view::npos) end = body.size();
        const std::string piece = trimmed(body.substr(start, end - start));
        start = end + 1;
        const auto colon = piece.find(':');
        if (piece.empty() || colon == std::string::npos) continue;
        std::string name = trimmed(std::string_view(piece).substr(0, colon));
        const bool optional = name.ends_with('?');
        if (optional) name.pop_back();
        members[name] = {trimmed(std::string_view(piece).substr(colon + 1)), optional};
    }
    return members;
}

// `export interface NAME { ... }` of the source; empty when it has none.
Members declared_interface(const std::string& source, const std::string& name) {
    const auto at = source.find("export interface " + name + " {");
    if (at == std::string::npos) return {};
    const auto open = source.find('{', at);
    return members_of(std::string_view(source).substr(open + 1, source.find('}', open) - open - 1));
}

// The object variants of `export type NAME = { ... } | { ... };`.
std::vector<Members> declared_variants(const std::string& source, const std::string& name) {
    std::vector<Members> variants;
    auto at = source.find("export type " + name + " =");
    if (at == std::string::npos) return variants;
    for (at = source.find_first_of("{;", at); at != std::string::npos && source[at] == '{';
         at = source.find_first_of("{;", at)) {
        const auto close = source.find('}', at);
        variants.push_back(members_of(std::string_view(source).substr(at + 1, close - at - 1)));
        at = close + 1;
    }
    return variants;
}

bool matches(const std::string& source, const json& value, const std::string& type);

// Whether an object has exactly one variant's members, each of its type.
bool matches_variant(const std::string& source, const json& object, const Members& variant) {
    if (object.size() != variant.size()) return false;
    for (const auto& [key, value] : object.items()) {
        auto it = variant.find(key);
        if (it == variant.end() || !matches(source, value, it->second.type)) return false;
    }
    return true;
}

// Whether a value is of a declared type: a union of JSON types, string
// literals and object types declared in the source.
bool matches(const std::string& source, const json& value, const std::string& type) {
    std::size_t start = 0;
    while (start <= type.size()) {
        auto end = type.find('|', start);
        if (end == std::string::npos) end = type.size();
        const std::string one = trimmed(std::string_view(type).substr(start, end - start));
        start = end + 1;
        if (one == json_type(value)) return true;
        if (one.starts_with('"') && value == one.substr(1, one.size() - 2)) return true;
        if (value.is_object())
            for (const auto& variant : declared_variants(source, one))
                if (matches_variant(source, value, variant)) return true;
    }
    return false;
}

// How one answered object disagrees with the declared interface, as
// readable lines.
std::vector<std::string> faults(const std::string& source, const std::string& name,
                                const json& object) {
    std::vector<std::string> found;
    const Members declared = declared_interface(source, name);
    if (declared.empty()) return {"no interface " + name};
    for (const auto& [key, member] : declared)
        if (!member.optional && !object.contains(key)) found.push_back("lacks " + key);
    for (const auto& [key, value] : object.items()) {
        auto it = declared.find(key);
        if (it == declared.end())
            found.push_back(key + " is not declared");
        else if (!matches(source, value, it->second.type))
            found.push_back(key + " is " + value.dump() + ", declared " + it->second.type);
    }
    return found;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PageHostType, DeclaresWhatTheHostAnswersCarry) {
    const std::string vault = read_text(CORVANE_WEB_SRC "/api/transport/bridgeTypes.ts");
    ASSERT_FALSE(declared_interface(vault, "HostEntry").empty());

    // One host with only what every host has, one with every member set;
    // both with a stored password.
    CommandFixture f;
    f.write("hosts.json", R"([
  {"id": "a", "name": "least", "host": "a.example", "port": 22, "username": "u",
   "auth": {"type": "password"}, "password": "p"},
  {"id": "b", "name": "most", "host": "b.example", "port": 2222, "username": "v",
   "auth": {"type": "key", "keyId": "k"}, "password": "p", "jumpHostId": "a",
   "connectSnippetId": "s1", "reconnectSnippetId": "s2"}
])");
    const json hosts = f.ok("vault_list_hosts", json::object());
    ASSERT_EQ(hosts.size(), 2u);
    std::set<std::string> answered;
    for (const auto& host : hosts) {
        EXPECT_EQ(faults(vault, "HostEntry", host), std::vector<std::string>{}) << host.dump();
        for (const auto& [key, value] : host.items()) answered.insert(key);
    }
    for (const auto& [key, member] : declared_interface(vault, "HostEntry"))
        EXPECT_TRUE(answered.contains(key)) << key << " is declared but never answered";

    // What the page holds goes back as it is, and comes back alike.
    for (const auto& host : hosts) {
        const json saved = f.ok("vault_save_host", {{"entry", host}, {"password", nullptr}});
        EXPECT_EQ(saved, host);
    }
}

// The check itself, against a small declaration.
TEST(PageHostType, TheCheckSeesEachDisagreement) {
    const std::string source =
        R"(export type AuthRef = { type: "password" } | { type: "key"; keyId: string };

export interface HostEntry {
  id: string;
  port: number;
  auth: AuthRef;
  jumpHostId?: string | null;
}
)";
    const json base = {{"id", "a"}, {"port", 22}, {"auth", {{"type", "password"}}}};
    auto with = [&](const char* key, json value) {
        json host = base;
        host[key] = std::move(value);
        return host;
    };
    json without_id = base;
    without_id.erase("id");
    struct Case {
        const char* what;
        json host;
        std::vector<std::string> faults;
    };
    const Case cases[] = {
        {"the least", base, {}},
        {"an optional member, null", with("jumpHostId", nullptr), {}},
        {"the other variant", with("auth", {{"type", "key"}, {"keyId", "k"}}), {}},
        {"an undeclared member", with("password", "p"), {"password is not declared"}},
        {"another JSON type", with("port", "22"), {R"(port is "22", declared number)"}},
        {"no variant's members",
         with("auth", {{"type", "key"}}),
         {R"(auth is {"type":"key"}, declared AuthRef)"}},
        {"no variant's tag",
         with("auth", {{"type", "agent"}}),
         {R"(auth is {"type":"agent"}, declared AuthRef)"}},
        {"a required member left out", without_id, {"lacks id"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(faults(source, "HostEntry", c.host), c.faults);
    }
    EXPECT_EQ(faults(source, "Host", base), std::vector<std::string>{"no interface Host"});
}

}  // namespace page_host_type
