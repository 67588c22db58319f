/*
 * Runs one step of syncing the local hosts.json with the server's hosts collection and checks what
 * that step did. HostWorld gives each test a signed-in account, a server copy with a chosen
 * updatedAt and a local file with a chosen modification time, and step blocks until
 * sync_hosts_step reports its Result. Most cases turn on comparing the file's time with updatedAt:
 * no file or an older file pulls, a newer file pushes the whole list, and equal times are up to
 * date, while empty lists bend this as EmptyLists shows. Each case is then read back through the
 * action and count, the PUT bodies the server saw and the file left behind.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "account_world.h"
#include "sync/collection_step.h"

using namespace corvane::shell;
using corvane::Result;
using corvane::test::AccountWorld;
using corvane::test::await_done;
using corvane::test::fixture;
using corvane::test::k20240501;
using nlohmann::json;

namespace {

// Two hosts, one with a password, the other with a key, a jump host, a
// snippet and an empty password.
std::string two_hosts() {
    return fixture("hosts.json");
}

struct HostWorld : AccountWorld {
    HostWorld() : AccountWorld(AccountWorld::signed_in()) { add_me(); }

    // Wraps the callback-taking sync_hosts_step so that a test can wait for its single Result.
    Result<SyncStepOutcome> step() {
        return await_done<Result<SyncStepOutcome>>(
            [&](auto done) { sync_hosts_step(account(), f.state->vault, done); });
    }
    // Sets only the modification time: UTIME_OMIT in the first timespec leaves the access time as
    // it is, and the second sets seconds and nanoseconds. The ASSERT inside returns only from this
    // helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void hosts_file(const std::string& text, std::int64_t seconds, long nanos = 0) {
        f.write("hosts.json", text);
        const timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanos}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (f.dir() / "hosts.json").c_str(), times, 0), 0);
    }
    void server_hosts(const json& hosts, const std::string& updated_at) {
        // Stores the copy under tok-1, the token of the signed-in account, with updatedAt as the
        // time the step compares against.
        server.set_collection("tok-1", "hosts", hosts, updated_at);
    }
    // Bodies of every PUT in the server's log; an empty list means the step pushed nothing.
    std::vector<std::string> puts() {
        std::vector<std::string> bodies;
        for (const auto& r : server.log())
            if (r.method == "PUT") bodies.push_back(r.body);
        return bodies;
    }
};

// Folds success and failure into one string such as "pushed 2" or "error: ...", so each case needs
// one comparison.
std::string outcome(const Result<SyncStepOutcome>& r) {
    if (!r) return "error: " + r.error().to_string();
    return r->action + " " + std::to_string(r->count);
}

// With no local file the step pulls the empty list, writes "[]" and leaves the file readable and
// writable by its owner alone.
TEST(HostSync, NoFileAndAServerCopyPulls) {
    HostWorld w;
    w.server_hosts(json::array(), "2024-05-01T10:00:00Z");
    auto r = w.step();
    EXPECT_EQ(outcome(r), "pulled 0");
    // The outcome's time is the server's updatedAt.
    EXPECT_EQ(r->time, (UtcTime{k20240501, 0}));
    EXPECT_EQ(w.f.read("hosts.json"), "[]");
    EXPECT_EQ(std::filesystem::status(w.f.dir() / "hosts.json").permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(HostSync, ANewerLocalFileIsPushedWhole) {
    HostWorld w;
    w.server_hosts(json::array({{{"id", "old"}}}), "2024-05-01T10:00:00Z");
    // The file's modification time is one second past the server's updatedAt.
    ASSERT_NO_FATAL_FAILURE(w.hosts_file(two_hosts(), k20240501 + 1));
    auto r = w.step();
    EXPECT_EQ(outcome(r), "pushed 2");
    ASSERT_EQ(w.puts().size(), 1u);
    EXPECT_EQ(w.puts()[0], fixture("hosts_push_body.json"));
    EXPECT_EQ(w.server.log().back().header("Content-Type"), "application/json");
    // The outcome carries the server's time of the stored copy.
    EXPECT_GT(r->time, (UtcTime{k20240501, 0}));
    EXPECT_EQ(w.f.read("hosts.json"), two_hosts());
}

TEST(HostSync, TimesAreComparedAtOneHundredNanoseconds) {
    struct Case {
        long file_nanos;
        const char* updated_at;
        const char* outcome;
    };
    // Both times are cut to units of 100 ns, not rounded: 123456700 ns and .12345678 s both give
    // 1234567 units, 123456799 ns and .1234567999 s also cut to 1234567, and 12:00 at +02:00 is
    // 10:00Z. A file at 1234568 units is newer and pushes, and one at 1234566 is older and pulls
    // the server's single host. Equal times count as up to date although the two lists differ.
    const Case cases[] = {
        {123456700, "2024-05-01T10:00:00.12345678Z", "upToDate 2"},
        {123456799, "2024-05-01T10:00:00.1234567999Z", "upToDate 2"},
        {123456700, "2024-05-01T12:00:00.1234567+02:00", "upToDate 2"},
        {123456800, "2024-05-01T10:00:00.1234567Z", "pushed 2"},
        {123456600, "2024-05-01T10:00:00.1234567Z", "pulled 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.updated_at);
        HostWorld w;
        w.server_hosts(json::array({{{"id", "s"},
                                     {"name", "S"},
                                     {"host", "s.example"},
                                     {"port", 22},
                                     {"username", "u"},
                                     {"auth", {{"type", "password"}}}}}),
                       c.updated_at);
        ASSERT_NO_FATAL_FAILURE(w.hosts_file(two_hosts(), k20240501, c.file_nanos));
        auto r = w.step();
        EXPECT_EQ(outcome(r), c.outcome);
        // A pull keeps the server's time whole.
        if (r && r->action == "pulled") {
            // The server's .1234567 s, kept at 100 ns precision, is 123456700 ns.
            EXPECT_EQ(r->time, (UtcTime{k20240501, 123456700}));
        }
        if (r && r->action == "upToDate") {
            EXPECT_TRUE(w.puts().empty());
        }
    }
}

TEST(HostSync, EmptyLists) {
    {
        // Both empty: nothing to send, even with the local file newer.
        HostWorld w;
        w.server_hosts(json::array(), "2024-05-01T10:00:00Z");
        ASSERT_NO_FATAL_FAILURE(w.hosts_file("[]", k20240501 + 100));
        EXPECT_EQ(outcome(w.step()), "upToDate 0");
        EXPECT_TRUE(w.puts().empty());
    }
    {
        // An empty local list that is not older empties the server's copy.
        HostWorld w;
        w.server_hosts(json::array({{{"id", "s"}}}), "2024-05-01T10:00:00Z");
        ASSERT_NO_FATAL_FAILURE(w.hosts_file("[]", k20240501));
        EXPECT_EQ(outcome(w.step()), "pushed 0");
        // The push wraps the list under "hosts" in compact JSON.
        EXPECT_EQ(w.puts(), std::vector<std::string>{R"({"hosts":[]})"});
    }
}

// A pull replaces the whole file; the rewritten file is then newer than
// the server's copy, so the next step pushes the same list back.
TEST(HostSync, APullIsPushedBackByTheNextStep) {
    HostWorld w;
    const json server = json::array({{{"username", "u"},
                                      {"auth", {{"type", "key"}, {"keyId", "k"}}},
                                      {"id", "s"},
                                      {"name", "S"},
                                      {"host", "s.example"},
                                      {"port", 2200},
                                      {"password", "theirs"}}});
    w.server_hosts(server, "2024-05-01T10:00:00Z");
    // The same copy as sent, with a member twice (the later one counts), a
    // null and an unknown member.
    w.server.inject("GET", "/api/v1/sync/hosts", 200,
                    R"({"hosts":[{"username":"u","auth":{"type":"key","keyId":"k"},"id":"s",)"
                    R"("name":"S0","name":"S","host":"s.example","port":2200,)"
                    R"("password":"theirs","jumpHostId":null,"note":1}],)"
                    R"("updatedAt":"2024-05-01T10:00:00Z"})");
    // The file is 100 seconds older than the server's copy, so the step pulls.
    ASSERT_NO_FATAL_FAILURE(w.hosts_file(two_hosts(), k20240501 - 100));
    EXPECT_EQ(outcome(w.step()), "pulled 1");
    // The pulled file is written in a fixed member order with two-space indents; the duplicated
    // member keeps its later value, and the null and unknown members are dropped.
    EXPECT_EQ(w.f.read("hosts.json"), R"([
  {
    "id": "s",
    "name": "S",
    "host": "s.example",
    "port": 2200,
    "username": "u",
    "auth": {
      "type": "key",
      "keyId": "k"
    },
    "password": "theirs"
  }
])");
    // A pull sends nothing back within the same step.
    EXPECT_TRUE(w.puts().empty());
    EXPECT_EQ(outcome(w.step()), "pushed 1");
    // The pushed body orders members alphabetically and is compact, unlike the file it was read
    // from.
    EXPECT_EQ(w.puts(),
              std::vector<std::string>{R"({"hosts":[{"auth":{"keyId":"k","type":"key"},)"
                                       R"("host":"s.example","id":"s","name":"S",)"
                                       R"("password":"theirs","port":2200,"username":"u"}]})"});
}

// Each bad copy fails the step, leaves the file as it was and sends no PUT.
TEST(HostSync, ABadServerCopyChangesNothing) {
    struct Case {
        const char* what;
        json hosts;
        std::string updated_at;
        std::string error;  // exact, or the start when it ends in "…"
    };
    // In most cases updatedAt lies in 2030, newer than the file, yet nothing is pulled. The count
    // limit is 100,000 inclusive: one more entry fails as too many entries before decoding, while
    // exactly that many passes the count and fails on its first entry.
    const Case cases[] = {
        {"no host",
         json::array({{{"id", "a"},
                       {"name", "A"},
                       {"port", 22},
                       {"username", "u"},
                       {"auth", {{"type", "password"}}}}}),
         "2030-01-01T00:00:00Z", "server returned malformed hosts: missing field `host`"},
        {"not a host", json::array({"text"}), "2030-01-01T00:00:00Z",
         "server returned malformed hosts: invalid type: string \"text\", expected struct "
         "HostEntry"},
        {"no date", json::array(), "yesterday",
         "bad server response: invalid value: string \"yesterday\", expected an RFC 3339 "
         "date-time…"},
        // Counted before anything is decoded.
        {"more than 100,000 hosts", json(std::vector<int>(100'001, 1)), "2030-01-01T00:00:00Z",
         "server returned malformed hosts: too many entries"},
        {"100,000 of them", json(std::vector<int>(100'000, 1)), "2030-01-01T00:00:00Z",
         "server returned malformed hosts: invalid type: integer `1`, expected struct HostEntry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HostWorld w;
        w.server_hosts(c.hosts, c.updated_at);
        ASSERT_NO_FATAL_FAILURE(w.hosts_file(two_hosts(), k20240501));
        auto r = w.step();
        ASSERT_FALSE(r);
        // text_matches treats an expected error ending in "…" as a prefix.
        EXPECT_PRED2(corvane::test::text_matches, r.error().to_string(), c.error);
        EXPECT_EQ(w.f.read("hosts.json"), two_hosts());
        EXPECT_TRUE(w.puts().empty());
    }
}

// A reply beyond 64 MiB is refused: one that announces its length before
// its bytes are read, one read until the connection closes once it passes.
TEST(HostSync, AServerCopyLargerThan64MiBIsRefused) {
    std::string body;
    // 64u << 20 is 67,108,864 bytes; one string a byte longer puts the reply past the limit, and
    // the refusal still reads too many entries although there is only one.
    body.reserve((64u << 20) + 64);
    body.append(R"({"hosts":[")")
        .append((64u << 20) + 1, 'x')
        .append(R"("],"updatedAt":"2030-01-01T00:00:00Z"})");
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "length announced" : "read until close");
        HostWorld w;
        ASSERT_NO_FATAL_FAILURE(w.hosts_file(two_hosts(), k20240501));
        std::vector<std::pair<std::string, std::string>> headers;
        // The X-Unannounced-Length header selects the read-until-close case for the injected
        // reply.
        if (!announced) headers.emplace_back("X-Unannounced-Length", "1");
        w.server.inject("GET", "/api/v1/sync/hosts", 200, body, headers);
        auto r = w.step();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "server returned malformed hosts: too many entries");
        EXPECT_EQ(w.f.read("hosts.json"), two_hosts());
        EXPECT_TRUE(w.puts().empty());
    }
}

// A push reply with no hosts, or with a date but no time in updatedAt, fails as a bad server
// response and leaves the file unchanged.
TEST(HostSync, ABadAnswerToThePushFails) {
    for (const char* answer :
         {R"({"updatedAt":"2030-01-01T00:00:00Z"})", R"({"hosts":[],"updatedAt":"2030-01-01"})"}) {
        SCOPED_TRACE(answer);
        HostWorld w;
        ASSERT_NO_FATAL_FAILURE(w.hosts_file(two_hosts(), k20240501));
        w.server.inject("PUT", "/api/v1/sync/hosts", 200, answer);
        auto r = w.step();
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().to_string().starts_with("bad server response: "))
            << r.error().to_string();
        EXPECT_EQ(w.f.read("hosts.json"), two_hosts());
    }
    HostWorld w;
    // A file holding [1] is not a host list; its error begins with "error: json error:", the 18
    // characters compared.
    ASSERT_NO_FATAL_FAILURE(w.hosts_file("[1]", k20240501));
    EXPECT_EQ(outcome(w.step()).substr(0, 18), "error: json error:");
}

}  // namespace
