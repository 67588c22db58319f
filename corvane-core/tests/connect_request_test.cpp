#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "ssh/connect_request.h"

using namespace corvane;

namespace {

// The target a request argument gives, as one line, or the reader's fault
// (arguments are read without positions).
std::string outcome(const std::string& json_text) {
    auto request = json::read_value(nlohmann::json::parse(json_text), read_connect_request);
    if (!request) return "error: " + request.error().to_string();
    const ConnectTarget t = connect_target_from_request(std::move(*request));
    std::string out = t.username + "@" + t.host + ":" + std::to_string(t.port);
    if (const auto* key = std::get_if<Credentials::Key>(&t.credentials.method)) {
        out += " key '" + key->path.string() + "'";
        out += key->passphrase ? " passphrase '" + key->passphrase->get() + "'" : " no passphrase";
    } else {
        out += " password '" +
               std::get<Credentials::Password>(t.credentials.method).password.get() + "'";
    }
    return out + (t.jump ? " via jump" : "");
}

}  // namespace

TEST(ConnectRequest, ReadingAndTheTargetItGives) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {R"({"host":"h","port":22,"username":"u","password":"pw"})", "u@h:22 password 'pw'"},
        // Neither password nor key: the empty password.
        {R"({"host":"h","port":22,"username":"u"})", "u@h:22 password ''"},
        // A key path wins over a password, whatever its text.
        {R"({"host":"h","port":22,"username":"u","password":"pw","keyPath":"/k","keyPassphrase":"s"})",
         "u@h:22 key '/k' passphrase 's'"},
        {R"({"host":"h","port":22,"username":"u","keyPath":""})", "u@h:22 key '' no passphrase"},
        {R"({"host":"h","port":22,"username":"u","keyPath":"/k","keyPassphrase":""})",
         "u@h:22 key '/k' passphrase ''"},
        // A passphrase without a key is dropped; null is absent.
        {R"({"host":"h","port":22,"username":"u","password":null,"keyPassphrase":"s"})",
         "u@h:22 password ''"},
        // Members in any order, unknown ones skipped; nothing is checked.
        {R"({"username":"","extra":[1],"port":0,"host":""})", "@:0 password ''"},
        {R"({"host":"h","port":65535,"username":"u"})", "u@h:65535 password ''"},
        // The array form holds exactly six values.
        {R"(["h",22,"u",null,"/k",null])", "u@h:22 key '/k' no passphrase"},
        {R"(["h",22,"u","pw",null,null])", "u@h:22 password 'pw'"},
        {R"(["h",22,"u",null,null])",
         "error: invalid length 5, expected struct ConnectRequest with 6 elements"},
        {R"(["h",22,"u"])",
         "error: invalid length 3, expected struct ConnectRequest with 6 elements"},
        {R"(["h",22,"u",null,null,null,null])",
         "error: invalid length 7, expected fewer elements in array"},
        // Ports.
        {R"({"host":"h","port":65536,"username":"u"})",
         "error: invalid value: integer `65536`, expected u16"},
        {R"({"host":"h","port":-1,"username":"u"})",
         "error: invalid value: integer `-1`, expected u16"},
        {R"({"host":"h","port":22.5,"username":"u"})",
         "error: invalid type: floating point `22.5`, expected u16"},
        {R"({"host":"h","port":"22","username":"u"})",
         "error: invalid type: string \"22\", expected u16"},
        // Required members, duplicates, types.
        {R"({"host":"h","port":22})", "error: missing field `username`"},
        {R"({"port":22,"username":"u"})", "error: missing field `host`"},
        {R"({"host":"h","port":22,"username":"u","keyPath":7})",
         "error: invalid type: integer `7`, expected a string"},
        {R"("h")", "error: invalid type: string \"h\", expected struct ConnectRequest"},
        {"null", "error: invalid type: null, expected struct ConnectRequest"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

TEST(ConnectRequest, ARepeatedKeyIsRejected) {
    // Parsed values cannot carry a repeated key; the document reader sees it.
    auto r = json::read_document(R"({"host":"h","host":"g","port":22,"username":"u"})", {},
                                 read_connect_request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "duplicate field `host` at line 1 column 18");
}
