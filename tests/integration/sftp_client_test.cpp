// The SFTP client against the tests' own SFTP server (faults OpenSSH never
// sends, over a real channel) and against internal-sftp (many requests in
// flight).

#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <set>

#include "command_world.h"
#include "sftp/file_reader.h"
#include "sftp/remote_ops.h"
#include "sftp/sftp_errors.h"
#include "sftp/transfer_home.h"
#include "sftp_test_support.h"
#include "wait_until.h"

namespace corvane::testing {
namespace {

using Json = nlohmann::json;
using sftp::Attributes;
using sftp::Handle;
using sftp::SftpClient;
using ClientPtr = std::shared_ptr<SftpClient>;
using Lines = std::vector<std::string>;

// "00000001" and so on: the big-endian fields of a reply body.
std::string hex32(std::uint32_t v) {
    // Nine bytes hold the eight hex digits plus snprintf's terminating NUL. Zero padding gives
    // fixed width, so hex32(2) is "00000002".
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}
std::string hex64(std::uint64_t v) {
    // High half first, so the 64-bit field is big-endian. For example, hex64(1) is fifteen zeros
    // followed by "1".
    return hex32(static_cast<std::uint32_t>(v >> 32)) + hex32(static_cast<std::uint32_t>(v));
}
std::string hex_text(const std::string& s) {
    // A length-prefixed string: the 32-bit length, then each byte as two hex digits.
    // hex_text("/d") is "00000002" followed by four hex digits.
    std::string out = hex32(static_cast<std::uint32_t>(s.size()));
    char buf[3];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

// --- through the commands ---

struct StubCommands : ::testing::Test {
    // Shared by every run() within one test. Each run opens its own session on a new stub server.
    CommandWorld world;

    // The answer of `command` on a fresh server with `scenario`, and what
    // the server received.
    std::pair<CommandAnswer, Lines> run(Json scenario, const std::string& command, Json args) {
        // The stub lives only for this call, so its server ends when run returns. Its request log
        // is copied out into the result first.
        Stub stub(std::move(scenario));
        // The id of the ssh_connect answer is the session id that the command under test is given.
        const auto id =
            world.call("ssh_connect", connect_args(stub.sshd, stub.sshd.password())).id();
        args["sessionId"] = id;
        auto answer = world.call(command, std::move(args));
        // Read after the command has answered, so the log holds every request the command caused.
        return {answer, stub.scenario.requests()};
    }
};

TEST_F(StubCommands, TheLimitsRequestGoesOnlyToAServerThatOffersItWithOne) {
    const struct {
        Json extensions;
        Lines expected;
    } cases[] = {
        {Json::array({{"limits@openssh.com", "1"}}),
         {"INIT 3", "EXTENDED limits@openssh.com", "REALPATH ."}},
        {Json::array({{"limits@openssh.com", "2"}}), {"INIT 3", "REALPATH ."}},
        {Json::array(), {"INIT 3", "REALPATH ."}},
    };
    // Only version "1" of the limits extension brings the EXTENDED request. With "2", or with no
    // extensions at all, the client goes straight to REALPATH.
    for (const auto& c : cases) {
        const auto [answer, requests] =
            run({{"extensions", c.extensions}, {"home", "/h"}}, "sftp_home_dir", Json::object());
        EXPECT_EQ(answer.text(), "ok \"/h\"") << c.extensions.dump();
        EXPECT_EQ(requests, c.expected) << c.extensions.dump();
    }
}

TEST_F(StubCommands, TheHomeFolderIsTheFirstNameAsSent) {
    // A reply body with a count of 2, then two entries. Each entry is a path, a long name "l" and
    // a zero flags field, so it has no attributes.
    const std::string two_names = hex32(2) + hex_text("/first") + hex_text("l") + hex32(0) +
                                  hex_text("/second") + hex_text("l") + hex32(0);
    // An empty home path comes back as an empty string, not as an error.
    EXPECT_EQ(run({{"home", ""}}, "sftp_home_dir", Json::object()).first.text(), "ok \"\"");
    EXPECT_EQ(run({{"faults", {scenario_fault("REALPATH", {{"reply", 104}, {"body", two_names}})}}},
                  "sftp_home_dir", Json::object())
                  .first.text(),
              "ok \"/first\"");
}

TEST_F(StubCommands, AFaultyLimitsReplyFailsTheStart) {
    const Json limits = Json::array({{"limits@openssh.com", "1"}});
    const struct {
        Json action;
        std::string expected;
    } cases[] = {
        {{{"status", 0}, {"message", "fine"}}, "sftp error: Unexpected packet"},
        {{{"status", 4}, {"message", "no limits here"}}, "sftp error: Failure: no limits here"},
        {{{"reply", 201}, {"body", hex64(1) + hex64(2)}}, "sftp error: malformed reply"},
        {{{"reply", 102}, {"body", hex_text("h")}}, "sftp error: Unexpected packet"},
    };
    // Each faulty answer to the limits request fails the start.
    for (const auto& c : cases) {
        const auto [answer, requests] =
            run({{"extensions", limits}, {"faults", {scenario_fault("EXTENDED", c.action)}}},
                "sftp_home_dir", Json::object());
        EXPECT_EQ(answer.error(), c.expected) << c.action.dump();
        // The log stops after EXTENDED: once the limits reply fails, REALPATH is never sent.
        EXPECT_EQ(requests, (Lines{"INIT 3", "EXTENDED limits@openssh.com"}));
    }
}

TEST_F(StubCommands, RepliesReadAlikeHoweverTheyAreWritten) {
    const Json tree = {scenario_dir("/d"), scenario_file("/d/a", "1"), scenario_file("/d/b", "22"),
                       scenario_dir("/d/c")};
    std::string whole;
    // Three write modes times strays on or off gives six runs. The first answer is the reference,
    // and every run must match it byte for byte.
    for (const char* writes : {"whole", "bytes", "joined"}) {
        for (bool stray : {false, true}) {
            const auto [answer, requests] =
                run({{"tree", tree}, {"writes", writes}, {"stray", stray}, {"batch", 2}},
                    "sftp_list", {{"path", "/d"}});
            ASSERT_TRUE(answer.ok) << writes << " " << answer.json;
            // A list answer is never empty JSON, so only the first run sets the reference.
            if (whole.empty()) whole = answer.json;
            EXPECT_EQ(answer.json, whole) << writes << (stray ? " with strays" : "");
        }
    }
    // With batches of 2, the three entries come as [a, b] then [c]. Since the last batch comes
    // first, "c" leads.
    EXPECT_EQ(whole.substr(0, 30), R"([{"name":"c","path":"/d/c","is)");
}

TEST_F(StubCommands, ListingBatchesComeLastFirst) {
    const Json tree = {scenario_dir("/d"),    scenario_file("/d/a"), scenario_file("/d/b"),
                       scenario_file("/d/c"), scenario_file("/d/d"), scenario_file("/d/e")};
    const auto [answer, requests] =
        run({{"tree", tree}, {"batch", 3}}, "sftp_list", {{"path", "/d"}});
    std::vector<std::string> names;
    for (const auto& e : Json::parse(answer.json)) names.push_back(e.at("name"));
    EXPECT_EQ(names, (std::vector<std::string>{"d", "e", "a", "b", "c"}));
    EXPECT_EQ(requests, (Lines{"INIT 3", "OPENDIR /d", "READDIR /d", "READDIR /d", "READDIR /d",
                               "CLOSE /d"}));
}

TEST_F(StubCommands, ServerFaultsAndTheirTexts) {
    const Json tree = {scenario_dir("/d"), scenario_file("/d/a"), scenario_file("/d/b"),
                       scenario_file("/f")};
    const struct {
        std::string command;
        Json fault;
        std::string expected;
    } cases[] = {
        // No partial list after a READDIR or a CLOSE that fails.
        {"sftp_list", scenario_fault("READDIR", {{"status", 0}, {"message", "odd"}}),
         "sftp error: Ok: odd"},
        {"sftp_list", scenario_fault("READDIR", {{"nth", 2}, {"status", 4}, {"message", "broke"}}),
         "sftp error: Failure: broke"},
        {"sftp_list", scenario_fault("CLOSE", {{"status", 4}, {"message", "kept"}}),
         "sftp error: Failure: kept"},
        {"sftp_list", scenario_fault("OPENDIR", {{"reply", 105}, {"body", "00000000"}}),
         "sftp error: Unexpected packet"},
        {"sftp_list",
         scenario_fault("READDIR", {{"reply", 104}, {"body", hex32(2) + hex_text("x")}}),
         "sftp error: malformed reply"},
        {"sftp_stat", scenario_fault("STAT", {{"status", 11}, {"message", "eleven"}}),
         "sftp error: Unknown status 11: eleven"},
        // A status without a message reads as an empty message.
        {"sftp_stat", scenario_fault("STAT", {{"reply", 101}, {"body", hex32(3)}}),
         "sftp error: Permission denied: "},
        {"sftp_stat", scenario_fault("STAT", {{"reply", 101}, {"body", ""}}),
         "sftp error: malformed reply"},
        {"sftp_home_dir", scenario_fault("REALPATH", {{"reply", 104}, {"body", hex32(0)}}),
         "sftp error: no file"},
        {"sftp_mkdir", scenario_fault("MKDIR", {{"reply", 102}, {"body", hex_text("h")}}),
         "sftp error: Unexpected packet"},
        // The server's channel ends while a request waits.
        {"sftp_stat", scenario_fault("STAT", {{"exit", true}}), "sftp error: I/O: channel closed"},
    };
    for (const auto& c : cases) {
        // sftp_home_dir takes no path. Every other command works on "/d".
        Json args = c.command == "sftp_home_dir" ? Json::object() : Json{{"path", "/d"}};
        const auto [answer, requests] =
            run({{"tree", tree}, {"batch", 1}, {"faults", {c.fault}}}, c.command, args);
        EXPECT_EQ(answer.error(), c.expected) << c.fault.dump();
    }
}

TEST_F(StubCommands, AReplyTooLongStopsTheClientWithoutAllocatingIt) {
    // A login greeting where the version reply should be: "This" read as
    // a length is 1,416,128,883.
    [[maybe_unused]] const std::size_t before = heap_in_use_kib();
    const auto [answer, requests] =
        run({{"faults", {scenario_fault("INIT", {{"text", "This account is not available\n"}})}}},
            "sftp_home_dir", Json::object());
    EXPECT_EQ(answer.error(), "sftp error: reply too long: 1416128883");
    EXPECT_EQ(requests, Lines{"INIT 3"});
#if !defined(CORVANE_SANITIZED)
    // The bound allows 16 MiB of growth, far below the 1.4 GB the length claims. The check is
    // compiled only in unsanitized builds.
    EXPECT_LT(heap_in_use_kib(), before + 16 * 1024);
#endif
}

// --- the client itself ---

struct StubClient : ::testing::Test {
    // A connection to a server with `scenario`, and a client on it. The
    // test asserts on it: nothing after it can run without the client.
    [[nodiscard]] ::testing::AssertionResult start(Json scenario, sftp::SftpOptions options = {}) {
        // Each call replaces the stub, manager, connection and client of an earlier call. The loop
        // in AStoppedClientFailsEveryLaterRequestAtOnce relies on this.
        stub = std::make_unique<Stub>(std::move(scenario));
        // Uses the fixture's temporary data folder and the desk's callback.
        server = std::make_unique<SessionManager>(data.path(), desk.callback());
        auto connected = connect_now(*server, password_target(stub->sshd, stub->sshd.password()));
        if (!connected) {
            return ::testing::AssertionFailure() << "connect: " << connected.error().to_string();
        }
        connection = connected->client;
        // `options` carries settings such as reply_limit into the new client.
        auto started = start_sftp(connection, options);
        if (!started) {
            return ::testing::AssertionFailure() << "sftp: " << started.error().to_string();
        }
        client = *started;
        return ::testing::AssertionSuccess();
    }

    template <class T, class Op>
    Result<T> now(Op op) {
        // Blocks until `op` calls its done callback, and gives that Result<T>.
        return wait_for_result<T>(std::move(op));
    }

    // Members are destroyed in reverse order: client, connection, manager, stub, desk, then data.
    // So the SFTP client always goes before its connection, and the connection before the server
    // it talks to.
    TempDir data;
    PromptDesk desk;
    std::unique_ptr<Stub> stub;
    std::unique_ptr<SessionManager> server;
    std::shared_ptr<SshClient> connection;
    ClientPtr client;
};

TEST_F(StubClient, ExtensionsAndLimitsAreTakenOnlyAsKnown) {
    ASSERT_TRUE(start({{"extensions", Json::array({{"hardlink@openssh.com", "1"},
                                                   {"fsync@openssh.com", "2"},
                                                   {"statvfs@openssh.com", "2"},
                                                   {"limits@openssh.com", "1"}})},
                       {"limits", {32768, 0, 65536, 0}}}));
    // Each extension is accepted only at the version the client knows. hardlink "1" and statvfs
    // "2" are taken; fsync "2" is not.
    EXPECT_TRUE(client->extensions().hardlink);
    EXPECT_FALSE(client->extensions().fsync);
    EXPECT_TRUE(client->extensions().statvfs);
    EXPECT_TRUE(client->extensions().limits);
    // A zero in a limits field means no limit, so max_read and max_open_handles stay nullopt.
    EXPECT_EQ(client->limits().max_packet, 32768u);
    EXPECT_EQ(client->limits().max_read, std::nullopt);
    EXPECT_EQ(client->limits().max_write, 65536u);
    EXPECT_EQ(client->limits().max_open_handles, std::nullopt);
}

TEST_F(StubClient, LimitsOfZeroSetNone) {
    ASSERT_TRUE(start(
        {{"extensions", Json::array({{"limits@openssh.com", "1"}})}, {"limits", {0, 0, 0, 0}}}));
    EXPECT_FALSE(client->limits().max_packet || client->limits().max_read ||
                 client->limits().max_write || client->limits().max_open_handles);
}

TEST_F(StubClient, TheHandleLimitRefusesOpensBeforeSendingThem) {
    ASSERT_TRUE(
        start({{"extensions", Json::array({{"limits@openssh.com", "1"}})},
               {"limits", {0, 0, 0, 1}},
               {"tree", {scenario_dir("/d"), scenario_dir("/e"), scenario_file("/f", "x")}}}));
    const auto first = now<Handle>([&](auto done) { client->open_dir("/d", done); });
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(client->open_handles(), 1u);
    // The second open is refused inside the client. The request log below shows no OPENDIR /e was
    // ever sent.
    EXPECT_EQ(now<Handle>([&](auto done) { client->open_dir("/e", done); }).error().to_string(),
              "sftp error: Limit exceeded: Handle limit reached");
    EXPECT_EQ(now<Handle>([&](auto done) { client->open_file("/f", sftp::kOpenRead, {}, done); })
                  .error()
                  .to_string(),
              "sftp error: Limit exceeded: handle limit reached");
    // Only the first OPENDIR reached the server.
    EXPECT_EQ(stub->scenario.requests(),
              (Lines{"INIT 3", "EXTENDED limits@openssh.com", "OPENDIR /d"}));

    // A directory's handle counts until its close is confirmed; a file's
    // until its close is sent.
    ASSERT_TRUE(now<void>([&](auto done) { client->close_dir(*first, done); }));
    // Zero only after close_dir's completion has fired, because a directory's handle is released
    // on the confirmed close.
    EXPECT_EQ(client->open_handles(), 0u);
    const auto f =
        now<Handle>([&](auto done) { client->open_file("/f", sftp::kOpenRead, {}, done); });
    ASSERT_TRUE(f);
    // No callback is given. The count drops at once because a file's handle is released as soon as
    // the close is sent.
    client->close_file(*f, {});
    EXPECT_EQ(client->open_handles(), 0u);
    // With the slot free again, the open that was refused earlier now succeeds.
    EXPECT_TRUE(now<Handle>([&](auto done) { client->open_dir("/e", done); }));
}

TEST_F(StubClient, APathWithANulByteIsNeverSent) {
    ASSERT_TRUE(start({{"tree", {scenario_dir("/a")}}}));
    // Built with an explicit length, because the plain char* constructor would stop at the NUL and
    // give "/a".
    const std::string bad("/a\0/b", 5);
    const std::string nul = "sftp error: path holds a NUL byte";
    EXPECT_EQ(now<Attributes>([&](auto d) { client->stat(bad, d); }).error().to_string(), nul);
    EXPECT_EQ(now<void>([&](auto d) { client->remove(bad, d); }).error().to_string(), nul);
    EXPECT_EQ(now<void>([&](auto d) { client->rename("/a", bad, d); }).error().to_string(), nul);
    EXPECT_EQ(now<Handle>([&](auto d) { client->open_dir(bad, d); }).error().to_string(), nul);
    EXPECT_EQ(now<Handle>([&](auto d) { client->open_file(bad, sftp::kOpenRead, {}, d); })
                  .error()
                  .to_string(),
              nul);
    EXPECT_EQ(
        now<void>([&](auto d) { sftp::ensure_remote_dir(client, bad, d); }).error().to_string(),
        nul);
    // Every call was refused before any bytes were sent: only INIT reached the server.
    EXPECT_EQ(stub->scenario.requests(), Lines{"INIT 3"});
}

TEST_F(StubClient, EnsuringADirectoryStatsFirst) {
    // The tree holds a link to a directory, a file, a directory whose attributes carry only a size
    // and no permissions, and a file entry whose permissions have the directory bit set.
    ASSERT_TRUE(
        start({{"tree",
                {scenario_dir("/d"),
                 {{"path", "/to-d"}, {"type", "link"}, {"target", "/d"}},
                 scenario_file("/f"),
                 {{"path", "/bare"}, {"type", "dir"}, {"attrs", {{"size", 0}}}},
                 {{"path", "/dev"}, {"type", "file"}, {"attrs", {{"permissions", 060660}}}}}}}));
    const struct {
        std::string path;
        std::string outcome;
        Lines requests;
    } cases[] = {
        {"/d", "ok", {"STAT /d"}},
        {"/to-d", "ok", {"STAT /to-d"}},
        {"/dev", "ok", {"STAT /dev"}},  // the bit 0x4000 is set
        {"/f", "sftp error: Failure: Failure", {"STAT /f", "MKDIR /f 0"}},
        {"/bare", "sftp error: Failure: Failure", {"STAT /bare", "MKDIR /bare 0"}},
        {"/new", "ok", {"STAT /new", "MKDIR /new 0"}},
        {"/no/parent",
         "sftp error: No such file: No such file",
         {"STAT /no/parent", "MKDIR /no/parent 0"}},
    };
    // Starts at 1 so INIT is skipped. Each case then compares only the requests it added itself.
    std::size_t seen = 1;  // INIT
    // A STAT that shows a directory ends the call. Otherwise MKDIR follows, and its failure is the
    // result. "/bare" reports no permissions, so it is not recognised as a directory.
    for (const auto& c : cases) {
        const auto r = now<void>([&](auto d) { sftp::ensure_remote_dir(client, c.path, d); });
        EXPECT_EQ(r ? "ok" : r.error().to_string(), c.outcome) << c.path;
        const auto all = stub->scenario.requests();
        EXPECT_EQ(Lines(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end()), c.requests)
            << c.path;
        seen = all.size();
    }
}

TEST_F(StubClient, JoinedRepliesToRequestsInFlightEachFindTheirRequest) {
    ASSERT_TRUE(start({{"writes", "joined"},
                       {"stray", true},
                       {"tree", {scenario_file("/a", "1"), scenario_file("/b", "22")}}}));
    constexpr int kCount = 24;
    std::mutex mu;
    std::condition_variable cv;
    std::map<int, std::string> got;
    // 24 stats go out at once. Paths cycle /a, /b, /missing, so i = 5 asks for /missing. The
    // joined replies with strays mixed in must still reach the right callbacks.
    for (int i = 0; i < kCount; ++i) {
        const std::string path = i % 3 == 2 ? "/missing" : (i % 3 == 0 ? "/a" : "/b");
        client->stat(path, [&, i](Result<Attributes> a) {
            std::lock_guard lock(mu);
            // Keyed by index, so each outcome can be checked against the path that request asked
            // for. `size` is dereferenced assuming the stub always sends it.
            got[i] = a ? std::to_string(*a->size) : a.error().to_string();
            cv.notify_all();
        });
    }
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return got.size() == kCount; }));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(got[i],
                  i % 3 == 2 ? "sftp error: No such file: No such file" : (i % 3 == 0 ? "1" : "2"))
            << i;
    }
}

TEST_F(StubClient, TheReplyLimitCountsFromTheLastReply) {
    // Every READ is answered 400 ms after the one before: with ten in
    // flight the last waits four seconds, but never three without a reply
    // on its client. The limit also covers INIT, whose reply waits for the
    // server's SFTP process to start.
    ASSERT_TRUE(start({{"tree", {scenario_file("/f", std::string(100, 'x'))}},
                       {"faults", {scenario_fault("READ", {{"delay_ms", 400}})}}},
                      {.reply_limit = 3s}));
    const auto h = now<Handle>([&](auto d) { client->open_file("/f", sftp::kOpenRead, {}, d); });
    ASSERT_TRUE(h);
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> outcomes;
    for (int i = 0; i < 10; ++i) {
        // Ten 10-byte reads at offsets 0 to 90 all fall inside the 100-byte file. The tenth reply
        // comes about 4 s after it was sent, but only 400 ms after the reply before it. A 3 s
        // limit counted per request would fail it.
        client->read(*h, static_cast<std::uint64_t>(i) * 10, 10, [&](auto r) {
            std::lock_guard lock(mu);
            // Three outcomes: an error, the byte count of the data, or "eof" when the result holds
            // no data.
            outcomes.push_back(!r   ? r.error().to_string()
                               : *r ? std::to_string((*r)->size())
                                    : "eof");
            cv.notify_all();
        });
    }
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return outcomes.size() == 10; }));
    EXPECT_EQ(outcomes, std::vector<std::string>(10, "10"));
}

TEST_F(StubClient, ASilentServerTimesEveryWaitingRequestOut) {
    // The limit also covers INIT, whose reply waits for the server's SFTP
    // process to start: on a loaded machine that alone can pass a second.
    ASSERT_TRUE(start({{"tree", {scenario_file("/f")}},
                       {"faults", {scenario_fault("STAT", {{"silence", true}})}}},
                      {.reply_limit = 3s}));
    EXPECT_EQ(now<Attributes>([&](auto d) { client->stat("/f", d); }).error().to_string(),
              "sftp error: Timeout");
    // The session is given up: whatever comes later fails at once, and the
    // connection's next use starts a fresh one (SftpSessions).
    ASSERT_TRUE(client->stopped());
    // The stopped reason is the timeout itself.
    EXPECT_EQ(client->stopped()->to_string(), "sftp error: Timeout");
    // Refused without being sent, as the request log shows: no REALPATH follows the STAT.
    EXPECT_EQ(now<std::vector<sftp::NameEntry>>([&](auto d) { client->realpath(".", d); })
                  .error()
                  .to_string(),
              "sftp error: Timeout");
    EXPECT_EQ(stub->scenario.requests(), (Lines{"INIT 3", "STAT /f"}));
}

TEST_F(StubClient, AStoppedClientFailsEveryLaterRequestAtOnce) {
    const struct {
        Json fault;
        std::string reason;
    } cases[] = {
        {scenario_fault("STAT", {{"exit", true}}), "sftp error: I/O: channel closed"},
        {scenario_fault("STAT", {{"raw", "7fffffff00"}}), "sftp error: reply too long: 2147483647"},
        {scenario_fault("STAT", {{"raw", "00040001"}}), "sftp error: reply too long: 262145"},
    };
    for (const auto& c : cases) {
        // Each case starts a fresh stub and client. The resets at the end of the loop release the
        // old client before its connection.
        ASSERT_TRUE(start({{"tree", {scenario_file("/f")}}, {"faults", {c.fault}}}));
        // The first failure stops the client and names the reason.
        EXPECT_EQ(now<Attributes>([&](auto d) { client->stat("/f", d); }).error().to_string(),
                  c.reason);
        ASSERT_TRUE(client->stopped());
        // Its reason, not the reply limit's "Timeout": nothing was sent.
        EXPECT_EQ(now<Handle>([&](auto d) { client->open_dir("/", d); }).error().to_string(),
                  c.reason);
        // Client before connection, matching the order in which the fixture's own destruction
        // releases them.
        client.reset();
        connection.reset();
    }
}

TEST_F(StubClient, ReleasingTheClientFailsWhatWaitsAndClosesItsChannel) {
    ASSERT_TRUE(start({{"tree", {scenario_file("/f")}},
                       {"faults", {scenario_fault("STAT", {{"silence", true}})}}}));
    auto promise = std::make_shared<std::promise<std::string>>();
    auto outcome = promise->get_future();
    client->stat("/f", [promise](Result<Attributes> a) {
        promise->set_value(a ? "ok" : a.error().to_string());
    });
    // Waits until the server has the STAT, so the request is really pending when the client goes.
    ASSERT_TRUE(stub->scenario.wait_for("STAT /f"));
    // The fixture held the last handle. Releasing it fails the pending stat with "channel closed"
    // and closes the channel.
    client.reset();
    ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(outcome.get(), "sftp error: I/O: channel closed");
    // The server's end sees its input end: the channel was closed.
    EXPECT_TRUE(stub->sshd.wait_for_log("session_close"));
}

// A transfer's strand as the shell's is: one job at a time, in order, on
// a thread of its own.
class TestStrand {
  public:
    // `thread_` is declared last, so the mutex, condition variable and queue exist before run()
    // starts using them.
    TestStrand() : thread_([this] { run(); }) {}
    ~TestStrand() {
        // An empty job ends the loop. Since the queue is first-in first-out, every job posted
        // before it still runs before the join returns.
        post({});
        thread_.join();
    }
    sftp::LocalExecutor executor() {
        // Captures `this`, so jobs must not be posted through it after the strand is destroyed.
        return [this](sftp::LocalJob job) { post(std::move(job)); };
    }
    std::thread::id id() const { return thread_.get_id(); }

  private:
    // An empty job ends the thread.
    void post(sftp::LocalJob job) {
        std::lock_guard lock(mu_);
        jobs_.push_back(std::move(job));
        cv_.notify_one();
    }
    void run() {
        for (;;) {
            sftp::LocalJob job;
            {
                std::unique_lock lock(mu_);
                // The predicate guards against spurious wakeups and against a job posted before
                // the wait began.
                cv_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Jobs queued after the empty one are never run.
            if (!job) return;
            // Runs outside the lock, so a job can post further jobs without deadlocking.
            job();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<sftp::LocalJob> jobs_;
    std::thread thread_;
};

// A transfer's steps run at its home, the owner thread. What the owner
// thread posts home while the connection ends (a failed completion's next
// step) runs on the strand instead, and only after the owner thread's last
// step: never beside it.
TEST_F(StubClient, ATransfersHomeIsTheOwnerThreadThenItsStrandOnceTheConnectionEnded) {
    ASSERT_TRUE(start({{"tree", {scenario_file("/f")}},
                       {"faults", {scenario_fault("STAT", {{"silence", true}})}}}));
    TestStrand strand;
    // The home starts on the client's owner thread. The strand's executor is where posted steps go
    // once the connection has ended.
    auto home = sftp::TransferHome::make(client, strand.executor());
    std::mutex mu;
    Lines steps;
    const auto step = [&](const std::string& what) {
        std::lock_guard lock(mu);
        steps.push_back(what);
    };
    const auto where = [&] {
        // The owner-thread check comes first, so a step on that thread is reported as "owner" even
        // if it is also another known thread.
        if (connection->connection()->on_owner_thread()) return "owner";
        return std::this_thread::get_id() == strand.id() ? "strand" : "elsewhere";
    };
    // Posted while the connection is up, so it is expected to run on the owner thread.
    home->post([&] { step(std::string("up: ") + where()); });
    // The silenced STAT hangs until the disconnect fails it. Its callback then runs on the owner
    // thread.
    client->stat("/f", [&, home](Result<Attributes> a) {
        step(a.error().to_string() + " on the " + where());
        // Posted during the failed completion, after the connection ended. The expected order puts
        // it on the strand, after "failure handled".
        home->post([&] { step(std::string("next: ") + where()); });
        // Long enough for a step run beside this one to show.
        std::this_thread::sleep_for(300ms);
        step("failure handled");
    });
    ASSERT_TRUE(stub->scenario.wait_for("STAT /f"));
    // Fails the pending STAT with "connection closed" and sets off the posts above.
    connection->disconnect({});
    ASSERT_TRUE(corvane::test::wait_until(
        [&] {
            std::lock_guard lock(mu);
            return steps.size() == 4;
        },
        10s));
    std::lock_guard lock(mu);
    EXPECT_EQ(steps, (Lines{"up: owner", "sftp error: I/O: connection closed on the owner",
                            "failure handled", "next: strand"}));
}

// --- many requests in flight, against internal-sftp ---

TEST(SftpInFlight, SixtyFourReadsInFlightComeBackToTheirOffsets) {
    // 64 chunks of 32 KiB. The content is 100 bytes short of 2 MiB, so the last read gets 32,668
    // bytes instead of an end-of-file.
    constexpr std::size_t kChunk = 32768;
    constexpr std::size_t kChunks = 64;
    HomeTree tree("sftp-inflight");
    std::string content(kChunk * kChunks - 100, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + i / 251);
    tree.file("big", content);
    TestServer server;
    auto connected = server.connect();
    ASSERT_TRUE(connected);
    auto started = start_sftp(connected->client);
    ASSERT_TRUE(started) << started.error().to_string();
    auto client = *started;
    const auto h = wait_for_result<Handle>(
        [&](auto d) { client->open_file(tree.at("big"), sftp::kOpenRead, {}, d); });
    ASSERT_TRUE(h) << h.error().to_string();

    std::mutex mu;
    std::condition_variable cv;
    std::string assembled(content.size(), '\0');
    std::size_t answered = 0;
    std::size_t eofs = 0;
    for (std::size_t i = 0; i < kChunks; ++i) {
        const std::uint64_t offset = i * kChunk;
        client->read(*h, offset, kChunk, [&, offset](auto r) {
            std::lock_guard lock(mu);
            // Each reply is copied to the offset its request asked for, so replies arriving in any
            // order rebuild the file.
            if (r && *r) std::memcpy(assembled.data() + offset, (*r)->data(), (*r)->size());
            // A successful result holding no data counts as end-of-file. The count is expected to
            // stay zero.
            if (r && !*r) ++eofs;
            ++answered;
            cv.notify_all();
        });
    }
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return answered == kChunks; }));
    EXPECT_EQ(eofs, 0u);
    EXPECT_TRUE(assembled == content);
    // All 64 callbacks have run by now, so the lock is released before the close is sent.
    lock.unlock();
    client->close_file(*h, {});
}

// --- reading a range in file order ---

// What a FileReader handed on, and how it ended.
struct ReadOutcome {
    std::string bytes;
    bool in_order = true;
    std::string result;
};

ReadOutcome read_range(const ClientPtr& client, const Handle& handle, sftp::ReadRange range) {
    // The outcome and the promise are shared by both callbacks, so they stay alive for as long as
    // either callback exists.
    auto outcome = std::make_shared<ReadOutcome>();
    auto promise = std::make_shared<std::promise<void>>();
    auto done = promise->get_future();
    sftp::FileReader::start(
        client, handle, range,
        [outcome, next = range.offset](std::uint64_t offset,
                                       std::span<const std::uint8_t> bytes) mutable {
            // Each piece must start where the previous one ended, with the first expected at
            // range.offset. One gap clears `in_order` for good.
            outcome->in_order &= offset == next;
            next = offset + bytes.size();
            outcome->bytes.append(bytes.begin(), bytes.end());
            // Returning true asks the reader to keep going. reads_while_paused returns false to
            // pause it.
            return true;
        },
        [outcome, promise](Result<std::uint64_t> r) {
            outcome->result = r ? std::to_string(*r) : r.error().to_string();
            promise->set_value();
        });
    // If the wait times out, the outcome is still returned as it stands, partly filled.
    EXPECT_EQ(done.wait_for(60s), std::future_status::ready);
    return *outcome;
}

// Bytes that show a misplaced piece; printable, as the scenario is JSON.
TEST(SftpFileReader, ReadsAFileInOrderWithManyReadsInFlight) {
    HomeTree tree("sftp-reader");
    // 123 bytes past 5 MiB, so the final piece is partial.
    const std::string content = letter_pattern(5 * 1024 * 1024 + 123);
    tree.file("big", content);
    TestServer server;
    auto connected = server.connect();
    ASSERT_TRUE(connected);
    auto client = start_sftp(connected->client).value();
    const auto h = wait_for_result<Handle>(
        [&](auto d) { client->open_file(tree.at("big"), sftp::kOpenRead, {}, d); });
    ASSERT_TRUE(h);
    const auto window = sftp::reads_in_flight(client->options());
    // The window computed from the client's options is expected to keep at least 64 reads in
    // flight.
    EXPECT_GE(window, 64u);

    // Default fields read the whole file.
    auto whole = read_range(client, *h, {.window = window});
    EXPECT_EQ(whole.result, std::to_string(content.size()));
    EXPECT_TRUE(whole.in_order);
    EXPECT_TRUE(whole.bytes == content);

    // 100,000 bytes in 4,096-byte chunks: 24 full chunks (98,304 bytes) and one of 1,696.
    auto part = read_range(client, *h, {.offset = 1000, .end = 101000, .chunk = 4096});
    EXPECT_EQ(part.result, "100000");
    EXPECT_TRUE(part.bytes == content.substr(1000, 100000));

    // Past the end: nothing, at once.
    auto beyond = read_range(client, *h, {.offset = content.size() + 10});
    EXPECT_EQ(beyond.result, "0");
}

TEST_F(StubClient, ShortAndReorderedRepliesStillComeOutInOrder) {
    const std::string content = letter_pattern(300000);
    // read_cap makes the server return at most 5,000 bytes per READ, so every 32 KiB request comes
    // back short. With replies also reversed and joined, the reader still has to hand the file on
    // whole and in order.
    ASSERT_TRUE(start({{"tree", {scenario_file("/f", content)}},
                       {"writes", "joined"},
                       {"reverse", true},
                       {"read_cap", 5000}}));
    const auto h = now<Handle>([&](auto d) { client->open_file("/f", sftp::kOpenRead, {}, d); });
    ASSERT_TRUE(h);
    auto got = read_range(client, *h, {.chunk = 32768, .window = 16});
    EXPECT_EQ(got.result, std::to_string(content.size()));
    EXPECT_TRUE(got.in_order);
    EXPECT_TRUE(got.bytes == content);
}

TEST_F(StubClient, AFailedReadEndsTheRangeWithItsText) {
    ASSERT_TRUE(start(
        {{"tree", {scenario_file("/f", letter_pattern(200000))}},
         {"faults", {scenario_fault("READ", {{"nth", 3}, {"status", 4}, {"message", "disk"}})}}}));
    const auto h = now<Handle>([&](auto d) { client->open_file("/f", sftp::kOpenRead, {}, d); });
    ASSERT_TRUE(h);
    // With 10,000-byte chunks, only the two chunks before the failing third can have been handed
    // on, so at most 20,000 bytes arrive.
    auto got = read_range(client, *h, {.chunk = 10000, .window = 4});
    EXPECT_EQ(got.result, "sftp error: Failure: disk");
    EXPECT_LE(got.bytes.size(), 20000u);
    EXPECT_TRUE(got.in_order);
}

// Reads /f (`content`) in chunks of 1,000 bytes with `range`'s reads in
// flight, pausing after `chunks` of them: the READs asked for until then.
// Resumed, the read ends with the whole file.
std::size_t reads_while_paused(StubClient& t, const std::string& content, sftp::ReadRange range,
                               std::size_t chunks = 1) {
    const auto h =
        t.now<Handle>([&](auto d) { t.client->open_file("/f", sftp::kOpenRead, {}, d); });
    EXPECT_TRUE(h);
    if (!h) return 0;
    std::mutex mu;
    std::string got;
    std::promise<std::string> ended;
    // The sink returns false once exactly `chunks` × 1,000 bytes have arrived, which pauses the
    // reader at that point.
    auto reader = sftp::FileReader::start(
        t.client, *h, range,
        [&](std::uint64_t, std::span<const std::uint8_t> bytes) {
            std::lock_guard lock(mu);
            got.append(bytes.begin(), bytes.end());
            return got.size() != chunks * 1000;
        },
        [&](Result<std::uint64_t> r) { ended.set_value(r ? std::to_string(*r) : "failed"); });
    EXPECT_TRUE(corvane::test::wait_until(
        [&] {
            std::lock_guard lock(mu);
            return got.size() >= chunks * 1000;
        },
        10s));
    std::this_thread::sleep_for(300ms);  // reads beyond the window would show by now
    std::size_t reads = 0;
    // Counts every READ the server has received, whether sent before or during the pause.
    for (const auto& r : t.stub->scenario.requests()) reads += r.starts_with("READ ");
    {
        std::lock_guard lock(mu);
        // Nothing was handed on while the reader was paused.
        EXPECT_EQ(got.size(), chunks * 1000);
    }
    // resume() is posted to the client's thread, and post() reports whether the job was accepted.
    EXPECT_TRUE(t.client->post([reader] { reader->resume(); }));
    auto result = ended.get_future();
    EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), std::to_string(content.size()));
    // After resuming, the whole content must arrive with nothing lost or repeated.
    EXPECT_TRUE(got == content);
    return reads;
}

TEST_F(StubClient, APausedReaderAsksForNothingMoreUntilResumed) {
    const std::string content = letter_pattern(100000);
    ASSERT_TRUE(start({{"tree", {scenario_file("/f", content)}}}));
    // `most` too: on a busy machine even the quickest reply may take long
    // enough to stretch the window.
    EXPECT_LE(reads_while_paused(*this, content, {.chunk = 1000, .window = 4, .most = 4}),
              4u);  // the window, no more
}

// Replies that all took 300 ms (the OPEN's, the first READ's and those
// queued behind it) fill the reader's `most`, and no more.
TEST_F(StubClient, ALongRoundTripKeepsMoreReadsInFlight) {
    const std::string content = letter_pattern(100000);
    ASSERT_TRUE(start({{"tree", {scenario_file("/f", content)}},
                       {"faults",
                        {scenario_fault("OPEN", {{"delay_ms", 300}}),
                         scenario_fault("READ", {{"nth", 1}, {"delay_ms", 300}})}}}));
    const auto reads =
        reads_while_paused(*this, content, {.chunk = 1000, .window = 4, .most = 40}, 2);
    // Slow replies let the window grow up to `most` (40). The paused count then holds those 40
    // reads in flight, plus up to the two READs of the chunks already delivered.
    EXPECT_GE(reads, 40u);
    EXPECT_LE(reads, 42u);  // both delivered chunks' READs beside the 40 in flight
}

// A listing's or a stat's each step would otherwise queue at the server
// behind a whole window of reads.
TEST_F(StubClient, WhileAnotherRequestWaitsAReaderKeepsOnlyAPipelineInFlight) {
    const std::string content = letter_pattern(100000);
    ASSERT_TRUE(start({{"tree", {scenario_file("/f", content)}},
                       {"faults", {scenario_fault("STAT", {{"silence", true}})}}}));
    // This STAT is never answered. Its callback ignores the outcome, since the point is only to
    // keep a request waiting.
    client->stat("/f", [](Result<Attributes>) {});
    // Waits until the server has the STAT, so the reader starts while another request is pending.
    ASSERT_TRUE(corvane::test::wait_until(
        [&] {
            const auto requests = stub->scenario.requests();
            return std::count_if(requests.begin(), requests.end(),
                                 [](const auto& r) { return r.starts_with("STAT "); }) == 1;
        },
        10s));
    // With that request waiting, a window of 16 shrinks to at most 2 reads.
    EXPECT_LE(reads_while_paused(*this, content, {.chunk = 1000, .window = 16}), 2u);
}

}  // namespace
}  // namespace corvane::testing
