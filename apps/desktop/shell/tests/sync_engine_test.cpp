#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sync/sync_pass.h"
#include "sync/sync_time.h"
#include "sync_world.h"

using namespace corvane::shell;
using corvane::test::fixture;
using corvane::test::k20240501;
using corvane::test::k2090;
using corvane::test::SyncWorld;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

const std::string kEarlier = "\"2024-01-01T00:00:00+00:00\"";

const std::vector<std::string> kGets = {"GET /api/v1/sync/hosts", "GET /api/v1/sync/keys",
                                        "GET /api/v1/sync/forwards", "GET /api/v1/sync/snippets"};

json server_hosts() {
    return json::parse(fixture("hosts.json"));
}

json key_value(const std::string& id, const std::string& private_text = "PRIVATE\n") {
    return {{"id", id},
            {"name", "Key " + id},
            {"keyType", "ssh-ed25519"},
            {"publicKeyOpenssh", "ssh-ed25519 AAAA" + id},
            {"hasPassphrase", false},
            {"privateKeyOpenssh", private_text}};
}

std::string error_of(const std::string& answer) {
    EXPECT_TRUE(answer.starts_with("err ")) << answer;
    return answer.starts_with("err ") ? json::parse(answer.substr(4)).get<std::string>() : "";
}

// A world whose last sync is on record, so that a failed pass can be seen
// to leave it.
struct PassWorld : SyncWorld {
    PassWorld() : SyncWorld(ordered_json{{"lastSyncAt", "2024-01-01T00:00:00+00:00"}}) {}
};

TEST(SyncPass, OutcomesOfWholePasses) {
    struct Case {
        const char* what;
        std::function<void(SyncWorld&)> setup;
        std::string action;  // empty: the pass fails with `error`
        std::string error;
        std::vector<std::string> puts;
        std::size_t events;
    };
    // Hosts on both sides with equal times: up to date.
    auto hosts_up_to_date = [](SyncWorld& w) {
        w.seed("hosts", server_hosts(), "2024-05-01T10:00:00Z");
        ASSERT_NO_FATAL_FAILURE(w.file("hosts.json", fixture("hosts.json"), k20240501));
    };
    const Case cases[] = {
        {"all four up to date", hosts_up_to_date, "upToDate", "", {}, 0},
        {"hosts up to date, snippets pushed",
         [&](SyncWorld& w) {
             hosts_up_to_date(w);
             w.f.write("snippets.json", R"([{"id": "s1", "name": "L", "command": "ls"}])");
         },
         "pushed",
         "",
         {"PUT /api/v1/sync/snippets"},
         0},
        {"keys pulled, hosts pushed",
         [](SyncWorld& w) {
             w.f.write("hosts.json", fixture("hosts.json"));
             w.seed("keys", json::array({key_value("k1")}), "2090-01-01T00:00:00Z");
         },
         "pulled",
         "",
         {"PUT /api/v1/sync/hosts"},
         1},
        {"keys fail after the hosts pulled",
         [](SyncWorld& w) {
             ASSERT_NO_FATAL_FAILURE(w.file("hosts.json", "[]", k20240501));
             w.seed("hosts", server_hosts(), "2090-01-01T00:00:00Z");
             json key = key_value("k1");
             key.erase("privateKeyOpenssh");
             w.seed("keys", json::array({key}), "2090-01-01T00:00:00Z");
         },
         "",
         "server returned malformed keys: missing field `privateKeyOpenssh`",
         {},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PassWorld w;
        ASSERT_NO_FATAL_FAILURE(c.setup(w));
        const UtcTime before = utc_now();
        const std::string answer = w.sync();
        const UtcTime after = utc_now();
        std::vector<std::string> puts;
        for (const auto& line : w.requests())
            if (line.starts_with("PUT ")) puts.push_back(line);
        EXPECT_EQ(puts, c.puts);
        EXPECT_EQ(w.pulled_events(), c.events);
        if (c.action.empty()) {
            EXPECT_EQ(error_of(answer), c.error);
            EXPECT_EQ(w.last_sync_at(), kEarlier);
            EXPECT_EQ(json::parse(w.f.read("hosts.json")), server_hosts())
                << "the pulled hosts stay";
            continue;
        }
        ASSERT_TRUE(answer.starts_with("ok ")) << answer;
        const ordered_json result = ordered_json::parse(answer.substr(3));
        ASSERT_EQ(result.size(), 3u);
        EXPECT_EQ(result.begin().key(), "action");
        EXPECT_EQ(result["action"], c.action);
        EXPECT_EQ(result["hostCount"], 2);
        const std::string synced_at = result["syncedAt"];
        EXPECT_EQ(w.last_sync_at(), json(synced_at).dump());
        EXPECT_TRUE(synced_at.ends_with("+00:00")) << synced_at;
        const auto t = parse_rfc3339(synced_at);
        ASSERT_TRUE(t) << synced_at;
        if (c.action == "pulled") {
            EXPECT_EQ(synced_at, "2090-01-01T00:00:00+00:00");
        } else {
            // The latest decision time, or the server's time of the push.
            EXPECT_GE(*t, before);
            EXPECT_LE(*t, after);
        }
    }
}

// Each GET goes out only once the step before has ended: while one answer is
// held, nothing follows it.
TEST(SyncPass, StepsRunOneAfterAnother) {
    for (std::size_t held = 0; held < kGets.size(); ++held) {
        SCOPED_TRACE(kGets[held]);
        SyncWorld w;
        const std::string path = kGets[held].substr(4);
        w.server.hold("GET", path);
        auto answer = w.f.dispatch("sync_hosts", json::object());
        ASSERT_TRUE(corvane::test::wait_until([&] { return w.requests().size() == held + 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(w.requests(), std::vector<std::string>(kGets.begin(), kGets.begin() + held + 1));
        EXPECT_FALSE(answer->answered());
        w.server.release("GET", path);
        EXPECT_TRUE(answer->wait().starts_with("ok ")) << answer->wait();
        EXPECT_EQ(w.requests(), kGets);
    }
}

TEST(SyncPass, SyncedAtShowsTheFractionItHas) {
    const std::pair<const char*, const char*> cases[] = {
        {"2090-01-02T03:04:05.123Z", "2090-01-02T03:04:05.123+00:00"},
        {"2090-01-02T03:04:05.000001Z", "2090-01-02T03:04:05.000001+00:00"},
        {"2090-01-02T03:04:05.123456789Z", "2090-01-02T03:04:05.123456789+00:00"},
        {"2090-01-02T03:04:05Z", "2090-01-02T03:04:05+00:00"},
        {"2090-01-02T05:04:05.120+02:00", "2090-01-02T03:04:05.120+00:00"},
    };
    for (const auto& [seeded, text] : cases) {
        SCOPED_TRACE(seeded);
        SyncWorld w;
        for (const char* name : {"hosts", "keys", "forwards", "snippets"})
            w.seed(name, json::array(), seeded);
        const ordered_json expected = {{"action", "pulled"}, {"hostCount", 0}, {"syncedAt", text}};
        EXPECT_EQ(w.sync(), "ok " + expected.dump());
        EXPECT_EQ(w.last_sync_at(), json(text).dump());
        EXPECT_EQ(w.pulled_events(), 1u);
    }
}

TEST(SyncPass, EveryCollectionIsPushedInItsWireForm) {
    SyncWorld w;
    w.f.write("keys.json", ordered_json::array({{{"id", "k1"},
                                                 {"name", "K"},
                                                 {"keyType", "ssh-ed25519"},
                                                 {"publicKeyOpenssh", "ssh-ed25519 AAAA"},
                                                 {"hasPassphrase", true}}})
                               .dump(2));
    w.f.write("keys/k1", "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n");
    w.f.write("forwards.json", R"([{"id": "f1", "name": "F", "hostId": "h1", "kind": "remote",
        "bindHost": "0.0.0.0", "bindPort": 8080, "targetHost": "db", "targetPort": 5432,
        "enabled": false}])");
    w.f.write("snippets.json", R"([{"id": "s1", "name": "L", "command": "ls -l"}])");
    const std::string answer = w.sync();
    EXPECT_TRUE(answer.starts_with(R"(ok {"action":"pushed","hostCount":0,)")) << answer;
    EXPECT_EQ(w.put_bodies(),
              (std::vector<std::string>{
                  R"({"items":[{"hasPassphrase":true,"id":"k1","keyType":"ssh-ed25519","name":"K",)"
                  R"("privateKeyOpenssh":"-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n",)"
                  R"("publicKeyOpenssh":"ssh-ed25519 AAAA"}]})",
                  R"({"items":[{"bindHost":"0.0.0.0","bindPort":8080,"enabled":false,)"
                  R"("hostId":"h1","id":"f1","kind":"remote","name":"F","targetHost":"db",)"
                  R"("targetPort":5432}]})",
                  R"({"items":[{"command":"ls -l","id":"s1","name":"L"}]})"}));
    for (const auto& r : w.server.log())
        if (r.method == "PUT") {
            EXPECT_EQ(r.header("Content-Type"), "application/json");
        }
    EXPECT_EQ(w.pulled_events(), 0u);
}

TEST(SyncPass, ACollectionStepFailsWithoutTouchingItsFile) {
    struct Case {
        const char* what;
        std::function<void(SyncWorld&)> setup;
        std::string error;  // exact, or the start when it ends in "…"
    };
    const std::string rule = R"([{"id": "f1", "name": "F", "hostId": "h1", "kind": "local",
        "bindHost": "127.0.0.1", "bindPort": 1, "targetHost": "t", "targetPort": 2}])";
    const Case cases[] = {
        {"a snippet that is no snippet",
         [](SyncWorld& w) { w.seed("snippets", json::array({"x"}), "2090-01-01T00:00:00Z"); },
         "server returned malformed snippets: invalid type: string \"x\", expected struct "
         "Snippet"},
        {"a rule of an unknown kind",
         [](SyncWorld& w) {
             w.seed("forwards", json::array({{{"id", "f"}, {"kind", "sideways"}}}),
                    "2090-01-01T00:00:00Z");
         },
         "server returned malformed forwards: unknown variant…"},
        {"more than 100,000 snippets",
         [](SyncWorld& w) {
             w.seed("snippets", json(std::vector<int>(100'001, 0)), "2090-01-01T00:00:00Z");
         },
         "server returned malformed snippets: too many entries"},
        {"a push answered without items",
         [](SyncWorld& w) {
             w.server.inject("PUT", "/api/v1/sync/forwards", 200,
                             R"({"updatedAt":"2090-01-01T00:00:00Z"})");
         },
         "bad server response: missing field `items`…"},
        {"a refused push",
         [](SyncWorld& w) { w.server.inject("PUT", "/api/v1/sync/forwards", 413, "too large"); },
         "server error (413 Payload Too Large)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SyncWorld w;
        ASSERT_NO_FATAL_FAILURE(w.file("forwards.json", rule, k20240501));
        w.f.write("snippets.json", "[]");
        ASSERT_NO_FATAL_FAILURE(c.setup(w));
        EXPECT_PRED2(corvane::test::text_matches, error_of(w.sync()), c.error);
        EXPECT_EQ(w.f.read("forwards.json"), rule);
        EXPECT_EQ(w.f.read("snippets.json"), "[]");
        EXPECT_EQ(w.last_sync_at(), "null");
        EXPECT_EQ(w.pulled_events(), 0u);
    }
}

// A step decides to pull from the file's time before its request; a save
// that lands while the request is out (from this process or another one)
// makes the file newer than the server's list, so the pull, which reads the
// time again under the file's lock, writes nothing and the save goes up.
TEST(SyncPass, ASaveWhileAStepWaitsIsPushedNotOverwritten) {
    struct Case {
        const char* name;
        const char* file;
        json server_items;
        // Saves through the command; answers the saved record's id.
        std::function<std::string(SyncWorld&)> save;
    };
    const Case cases[] = {
        {"snippets", "snippets.json",
         json::array({{{"id", "srv"}, {"name", "S"}, {"command", "x"}}}),
         [](SyncWorld& w) {
             return w.f
                 .ok("snippet_save",
                     {{"snippet", {{"id", "mine"}, {"name", "M"}, {"command", "ls"}}}})["id"]
                 .get<std::string>();
         }},
        {"forwards", "forwards.json", json::array(),
         [](SyncWorld& w) {
             const json rule = {{"id", "mine"},
                                {"name", "F"},
                                {"hostId", "h"},
                                {"kind", "local"},
                                {"bindHost", "127.0.0.1"},
                                {"bindPort", 1},
                                {"targetHost", "t"},
                                {"targetPort", 2},
                                {"enabled", false}};
             return w.f.ok("forward_save", {{"rule", rule}})["id"].get<std::string>();
         }},
        {"keys", "keys.json", json::array({key_value("srv")}),
         [](SyncWorld& w) {
             return w.f.ok("keys_generate", {{"name", "mine"}, {"kind", "ed25519"}})["id"]
                 .get<std::string>();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncWorld w;
        if (std::string(c.name) != "keys") w.file(c.file, "[]", k20240501);
        // Later than the file, earlier than any save made now.
        w.seed(c.name, c.server_items, "2024-06-01T00:00:00Z");
        const std::string path = std::string("/api/v1/sync/") + c.name;
        w.server.hold("GET", path);
        auto answer = w.f.dispatch("sync_hosts", json::object());
        ASSERT_TRUE(corvane::test::wait_until([&] {
            const auto r = w.requests();
            return std::find(r.begin(), r.end(), "GET " + path) != r.end();
        }));
        const std::string id = c.save(w);
        w.server.release("GET", path);
        EXPECT_TRUE(answer->wait().starts_with("ok ")) << answer->wait();
        EXPECT_NE(w.f.read(c.file).find(id), std::string::npos) << w.f.read(c.file);
        const auto puts = w.put_bodies();
        EXPECT_TRUE(std::any_of(puts.begin(), puts.end(), [&](const std::string& body) {
            return body.find(id) != std::string::npos;
        })) << "the save goes up";
        if (std::string(c.name) == "keys") {
            EXPECT_TRUE(w.f.exists("keys/" + id));
        }
    }
}

TEST(SyncPass, AListedKeyWithoutItsFileFailsEveryPassThatDoesNotPullKeys) {
    const std::string keys = ordered_json::array({{{"id", "gone"},
                                                   {"name", "G"},
                                                   {"keyType", "ssh-ed25519"},
                                                   {"publicKeyOpenssh", "ssh-ed25519 AAAA"},
                                                   {"hasPassphrase", false}}})
                                 .dump(2);
    // The server's copy older, equal in time (would be up to date), or
    // absent (would be pushed).
    for (const char* server_time : {"2024-05-01T09:00:00Z", "2024-05-01T10:00:00Z", ""}) {
        SCOPED_TRACE(server_time);
        SyncWorld w;
        ASSERT_NO_FATAL_FAILURE(w.file("keys.json", keys, k20240501));
        if (*server_time) w.seed("keys", json::array({key_value("gone")}), server_time);
        EXPECT_EQ(error_of(w.sync()), "io error: No such file or directory (os error 2)");
        EXPECT_TRUE(w.put_bodies().empty());
    }
}

// Signing out between two requests of a pass: the next request is not
// sent, and what was pulled before stays.
TEST(SyncPass, SigningOutWhileAPassWaitsEndsItAtItsNextRequest) {
    SyncWorld w;
    w.seed("hosts", server_hosts(), "2090-01-01T00:00:00Z");
    w.seed("keys", json::array({key_value("k1")}), "2090-01-01T00:00:00Z");
    w.server.hold("GET", "/api/v1/sync/forwards");
    auto answer = w.f.dispatch("sync_hosts", json::object());
    ASSERT_TRUE(corvane::test::wait_until([&] { return w.requests().size() == 3; }));
    EXPECT_TRUE(w.f.call("account_logout", "{}").starts_with("ok "));
    w.server.release("GET", "/api/v1/sync/forwards");
    EXPECT_EQ(answer->wait(), R"(err "not logged in")");
    EXPECT_EQ(w.requests(), std::vector<std::string>(kGets.begin(), kGets.begin() + 3));
    EXPECT_EQ(json::parse(w.f.read("hosts.json")), server_hosts());
    EXPECT_EQ(w.f.read("keys/k1"), "PRIVATE\n");
    EXPECT_EQ(w.pulled_events(), 0u);
    EXPECT_EQ(w.last_sync_at(), "null");
}

TEST(SyncPass, NobodySignedInSendsNothing) {
    corvane::test::AccountWorld w;
    EXPECT_EQ(w.f.call("sync_hosts", "{}"), R"(err "not logged in")");
    EXPECT_TRUE(w.server.log().empty());
}

}  // namespace
