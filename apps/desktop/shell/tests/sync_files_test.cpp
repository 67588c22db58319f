#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sync_world.h"

using corvane::test::fixture;
using corvane::test::SyncWorld;
using nlohmann::json;
namespace fs = std::filesystem;

// The bytes one pass leaves in the data directory and sends to the server,
// against the files of tests/fixtures/sync: the record files must not change
// by a single byte whatever the engine's inner shape.

namespace {

const fs::path kGolden = fs::path(CORVANE_FIXTURES) / "sync";

std::string golden(const fs::path& name) {
    std::ifstream in(kGolden / name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), {}};
}

// The server's address (its port changes per run) and the time of a push
// (the server's clock) stand as placeholders in the golden files.
std::string masked(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

void expect_files(SyncWorld& w, const std::string& pass, const std::vector<std::string>& names,
                  const std::string& synced_at) {
    for (const auto& name : names) {
        SCOPED_TRACE(pass + "/" + name);
        const std::string bytes =
            masked(masked(w.f.read(name), w.url, "@SERVER@"), synced_at, "@SYNCED_AT@");
        EXPECT_EQ(bytes, golden(fs::path(pass) / name));
    }
}

const std::vector<std::string> kPulled = {"hosts.json",    "keys.json",     "keys/k1",
                                          "key_sync.json", "forwards.json", "snippets.json",
                                          "settings.json"};

const json kKey = {{"id", "k1"},
                   {"name", "Key k1"},
                   {"keyType", "ssh-ed25519"},
                   {"publicKeyOpenssh", "ssh-ed25519 AAAAk1"},
                   {"hasPassphrase", false},
                   {"privateKeyOpenssh", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n"}};
const json kRule = {{"id", "f1"},         {"name", "F"},           {"hostId", "h1"},
                    {"kind", "remote"},   {"bindHost", "0.0.0.0"}, {"bindPort", 8080},
                    {"targetHost", "db"}, {"targetPort", 5432},    {"enabled", false}};
const json kSnippet = {{"id", "s1"}, {"name", "L \u00e9"}, {"command", "ls -l \"/tmp\""}};

TEST(SyncFiles, APullOfEveryCollectionWritesTheGoldenBytes) {
    SyncWorld w;
    w.seed("hosts", json::parse(fixture("hosts.json")), "2090-01-02T03:04:05.25Z");
    w.seed("keys", json::array({kKey}), "2090-01-02T03:04:05Z");
    w.seed("forwards", json::array({kRule}), "2090-01-02T03:04:05Z");
    w.seed("snippets", json::array({kSnippet}), "2090-01-02T03:04:05Z");
    const std::string answer = w.sync();
    EXPECT_EQ(answer,
              R"(ok {"action":"pulled","hostCount":2,"syncedAt":"2090-01-02T03:04:05.250+00:00"})");
    EXPECT_TRUE(w.put_bodies().empty());
    expect_files(w, "pull", kPulled, "");
}

TEST(SyncFiles, APushOfEveryCollectionSendsAndWritesTheGoldenBytes) {
    SyncWorld w;
    json entry = kKey;
    entry.erase("privateKeyOpenssh");
    const std::vector<std::pair<std::string, std::string>> local = {
        {"hosts.json", fixture("hosts.json")},
        {"keys.json", "[" + entry.dump() + "]"},
        {"keys/k1", kKey["privateKeyOpenssh"]},
        {"forwards.json", "[" + kRule.dump() + "]"},
        {"snippets.json", "[" + kSnippet.dump() + "]"}};
    for (const auto& [name, bytes] : local) w.f.write(name, bytes);
    const std::string answer = w.sync();
    ASSERT_TRUE(answer.starts_with(R"(ok {"action":"pushed","hostCount":2,"syncedAt":")"))
        << answer;
    const std::string synced_at = json::parse(answer.substr(3))["syncedAt"];
    std::string bodies;
    for (const auto& body : w.put_bodies()) bodies += body + "\n";
    EXPECT_EQ(bodies, golden("push/bodies"));
    expect_files(w, "push", {"key_sync.json", "settings.json"}, synced_at);
    for (const auto& [name, bytes] : local) EXPECT_EQ(w.f.read(name), bytes) << name;
}

}  // namespace
