// The head and tail reads of remote files through the commands: internal-sftp
// on fixture files, the tests' own SFTP server for the requests sent and for
// what OpenSSH never answers, long and narrow links (the delay proxy), and
// the reads' answers over the browser transport.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <random>

#include <boost/beast/http.hpp>

#include "bridge_client.h"
#include "command_world.h"
#include "delay_proxy.h"
#include "read_answer.h"
#include "sftp_test_support.h"
#include "test_files.h"

namespace corvane::testing {
namespace {

using Json = nlohmann::json;
namespace http = boost::beast::http;
using Lines = std::vector<std::string>;

// The largest u64, so std::min(size, kNoLimit) is always the size and size > kNoLimit never holds:
// a row with it expects the whole file, never truncated.
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// The three keys both read commands take; the session number comes from terminal() or a connect
// call, and maxBytes goes through as an unsigned 64-bit number.
Json read_args(std::uint64_t id, const std::string& path, std::uint64_t max_bytes) {
    return {{"sessionId", id}, {"path", path}, {"maxBytes", max_bytes}};
}

// `size` bytes in which every value occurs.
std::string random_bytes(std::size_t size, unsigned seed = 1) {
    // A fixed seed makes the bytes repeat from run to run; each char keeps only the low byte of
    // the generator's 32-bit value.
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(random());
    return out;
}

// The answer's bytes and flag; "err TEXT" or "malformed" otherwise.
std::string shown(const CommandAnswer& a, ReadAnswer& out) {
    // Returns a status text for ASSERT_EQ so a failure prints the command's error. The answer
    // counts as well formed only when read_answer parses it and its length equals the JSON's size.
    // `out` is written only on "ok".
    if (!a.ok) return "err " + a.error();
    auto read = read_answer(a.json);
    if (!read || read->length != a.json.size()) return "malformed";
    out = std::move(*read);
    return "ok";
}

// --- internal-sftp ---

struct SftpReads : ::testing::Test {
    Sshd sshd;
    CommandWorld world;
};

TEST_F(SftpReads, HeadsAndTailsAreTheFilesSlices) {
    // The sizes below sit at kMax, one byte under it and one byte over it, so both the head's cut
    // and its truncated flag are checked at the boundary.
    constexpr std::uint64_t kMax = 100000;
    HomeTree tree("sftp-read");
    std::map<std::string, std::string> content;
    // Each file is seeded with its own size, so no two files share content; f0 is the empty file.
    for (const std::size_t size : {0, 99999, 100000, 100001, 1000000}) {
        const std::string name = "f" + std::to_string(size);
        content[name] = random_bytes(size, static_cast<unsigned>(size));
        tree.file(name, content[name]);
    }
    // The link's expected bytes are its target's, so the "link" row passes only if the read
    // follows the link to the megabyte file.
    tree.link("link", "f1000000");
    content["link"] = content["f1000000"];
    // Opens a session on the sshd; every row reuses it.
    const auto id = terminal(world, sshd);

    // Rows give `max` only to leave kMax; 0 and kNoLimit test the edges on the empty file and on
    // the large one.
    const struct {
        std::string name;
        std::uint64_t max = kMax;
    } rows[] = {
        {"f0"},
        {"f99999"},
        {"f100000"},
        {"f100001"},
        {"f1000000"},
        {"f1000000", 0},
        {"f1000000", kNoLimit},
        {"f0", 0},
        {"f0", kNoLimit},
        {"link"},
    };
    for (const auto& row : rows) {
        // Every row names a key filled above, so operator[] never adds an empty entry here.
        const std::string& file = content[row.name];
        const std::uint64_t size = file.size();
        const std::string where = row.name + " max " + std::to_string(row.max);

        ReadAnswer head;
        ASSERT_EQ(
            shown(world.call("sftp_read_file", read_args(id, tree.at(row.name), row.max)), head),
            "ok")
            << where;
        // The head is the first min(size, max) bytes. Example: f100001 at 100000 gives bytes [0,
        // 100000) with truncated true. f0 at 0 gives nothing with truncated false, because 0 > 0
        // fails. f1000000 at 0 gives nothing but truncated true.
        EXPECT_TRUE(head.data == file.substr(0, std::min(size, row.max))) << where;
        EXPECT_EQ(head.truncated, size > row.max) << where;

        ReadAnswer tail;
        ASSERT_EQ(
            shown(world.call("sftp_read_tail", read_args(id, tree.at(row.name), row.max)), tail),
            "ok")
            << where;
        // The tail is the last max bytes, for example f100001 at 100000 gives substr(1). Its flag
        // stays false even when bytes were cut, so only the head reports truncation.
        EXPECT_TRUE(tail.data == file.substr(size > row.max ? size - row.max : 0)) << where;
        EXPECT_FALSE(tail.truncated) << where;
    }

    // A three-byte file read with a max of exactly 3 pins the answer's exact text. The data is a
    // JSON array of byte values, 97, 98 and 99 for "abc", and nothing is cut.
    tree.file("abc", "abc");
    for (const auto* command : {"sftp_read_file", "sftp_read_tail"}) {
        EXPECT_EQ(world.call(command, read_args(id, tree.at("abc"), 3)).text(),
                  R"(ok {"data":[97,98,99],"truncated":false})")
            << command;
    }
}

TEST_F(SftpReads, AHeadAndATailOfOneFileAtOnceOnOneSession) {
    // 256 KiB views of a 1,000,000-byte file: the head is truncated and the tail, as always, is
    // not.
    constexpr std::uint64_t kView = 262144;
    HomeTree tree("sftp-read-both");
    const std::string file = random_bytes(1000000);
    tree.file("table.csv", file);
    const auto id = terminal(world, sshd);
    AnswerBox box;
    // dispatch does not wait, so both reads are in flight on one session at the same time;
    // box.wait(2) waits until both have answered.
    world.dispatch("sftp_read_file", read_args(id, tree.at("table.csv"), kView), box);
    world.dispatch("sftp_read_tail", read_args(id, tree.at("table.csv"), kView), box);
    ASSERT_TRUE(box.wait(2));
    // Answers may come back in either order, so they are told apart by the flag rather than by
    // position.
    std::map<bool, ReadAnswer> by_truncated;  // the head's is true
    for (const auto& a : box.answers()) {
        ReadAnswer r;
        ASSERT_EQ(shown(a, r), "ok");
        by_truncated[r.truncated] = std::move(r);
    }
    // Two keys prove that one answer is the head and the other is the tail, not two of the same
    // kind.
    ASSERT_EQ(by_truncated.size(), 2u);
    EXPECT_TRUE(by_truncated[true].data == file.substr(0, kView));
    EXPECT_TRUE(by_truncated[false].data == file.substr(file.size() - kView));
}

TEST_F(SftpReads, FailuresAndArgumentTexts) {
    HomeTree tree("sftp-read-fail");
    // A 0700 directory that the session cannot enter, so any path under it fails with Permission
    // denied.
    tree.root_dir("secret", 0700);
    const auto id = terminal(world, sshd);
    // The text of argument decoding: maxBytes must be an unsigned 64-bit integer.
    const std::string prefix = "invalid args `maxBytes` for command `";
    for (const std::string command : {"sftp_read_file", "sftp_read_tail"}) {
        EXPECT_EQ(world.call(command, read_args(id, tree.at("missing"), 10)).error(),
                  "sftp error: No such file: No such file");
        EXPECT_EQ(world.call(command, read_args(id, tree.at("secret/x"), 10)).error(),
                  "sftp error: Permission denied: Permission denied");
        // No session numbered 999 was opened, so the lookup fails before any SFTP traffic.
        EXPECT_EQ(world.call(command, read_args(999, "/etc/hostname", 10)).error(),
                  "session not found: 999");
        // Counts the session channels the sshd has logged so far. The count is unchanged after the
        // three bad calls below, which shows they are refused before a channel opens; the
        // sessionId they carry is therefore never used.
        const auto channels = sshd.log_count("ctype session");
        EXPECT_EQ(world.call(command, Json::parse(R"({"sessionId":1,"path":"/x","maxBytes":-1})"))
                      .error(),
                  prefix + command + "`: invalid value: integer `-1`, expected u64");
        EXPECT_EQ(world.call(command, Json::parse(R"({"sessionId":1,"path":"/x","maxBytes":1.5})"))
                      .error(),
                  prefix + command + "`: invalid type: floating point `1.5`, expected u64");
        // The length argument keeps the NUL inside the string; built from the literal alone, the
        // string would end at "/a".
        EXPECT_EQ(world.call(command, read_args(id, std::string("/a\0/b", 5), 10)).error(),
                  "sftp error: path holds a NUL byte");
        EXPECT_EQ(sshd.log_count("ctype session"), channels) << "a channel was opened";
    }
}

// --- long and narrow links ---

TEST(SftpReadLinks, EightMebibytesAtATwentyMillisecondRoundTrip) {
    // 8 MiB read whole through a proxy that adds 10 ms each way, which the test's name counts as a
    // 20 ms round trip.
    constexpr std::size_t kSize = 8u << 20;
    Sshd sshd;
    DelayProxy link(sshd.port(), {.delay = 10ms});
    CommandWorld world;
    HomeTree tree("sftp-read-far");
    const std::string file = random_bytes(kSize);
    tree.file("big", file);
    // Passing the proxy's port routes the session through the delay.
    const auto id = terminal(world, sshd, link.port());
    // Its pace is measured by bench/sftp.
    const auto answer = world.call("sftp_read_file", read_args(id, tree.at("big"), kSize));
    ReadAnswer read;
    ASSERT_EQ(shown(answer, read), "ok");
    // Comparing hashes keeps a failure's output short instead of printing 8 MiB.
    EXPECT_EQ(sha256_of_text(read.data), sha256_of_text(file));
    EXPECT_FALSE(read.truncated);
}

// The whole file's READs are in flight and take longer than the reply limit
// to cross the link; the limit is many times what the session's start takes.
TEST(SftpReadLinks, ANarrowLinkThatAnswersSteadilyTimesNothingOut) {
    constexpr std::size_t kSize = 4u << 20;
    Sshd sshd;
    // At 400,000 bytes/s the 4,194,304 bytes take about 10.5 s, several times the 3 s limit set
    // below. Success therefore shows the limit is not applied to the whole transfer while replies
    // keep arriving.
    DelayProxy link(sshd.port(), {.delay = 10ms, .bytes_per_second = 400'000});
    CommandWorld world;
    // Set before terminal() so that the session opened below runs with the shorter limit.
    world.state->sftp.reply_limit = 3s;
    HomeTree tree("sftp-read-narrow");
    const std::string file = random_bytes(kSize);
    tree.file("big", file);
    const auto id = terminal(world, sshd, link.port());
    ReadAnswer read;
    ASSERT_EQ(shown(world.call("sftp_read_file", read_args(id, tree.at("big"), kSize)), read),
              "ok");
    EXPECT_EQ(sha256_of_text(read.data), sha256_of_text(file));
    EXPECT_FALSE(read.truncated);
}

// --- the tests' SFTP server ---

struct StubReads : ::testing::Test {
    // The answer of `command` on a fresh server with `scenario`, and what
    // the server received.
    std::pair<CommandAnswer, Lines> run(Json scenario, const std::string& command, Json args) {
        // A fresh stub for each call, so its request log holds only this call's requests.
        Stub stub(std::move(scenario));
        args["sessionId"] = terminal(world, stub.sshd);
        auto answer = world.call(command, std::move(args));
        // The CLOSE is not waited for; it is on its way.
        if (answer.ok || answer.error().starts_with("io error")) stub.scenario.wait_for("CLOSE /f");
        return {answer, stub.scenario.requests()};
    }

    CommandWorld world;
};

// The READs that reached the server: [offset, end) of each.
std::vector<std::pair<std::uint64_t, std::uint64_t>> reads_of(const Lines& requests) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& line : requests) {
        std::uint64_t offset = 0, length = 0;
        // Parses lines such as "READ /f 32768 32768" as offset and length and stores [offset,
        // offset+length); lines that are not READs are skipped.
        if (std::sscanf(line.c_str(), "READ /f %lu %lu", &offset, &length) == 2)
            out.emplace_back(offset, offset + length);
    }
    return out;
}

TEST_F(StubReads, ReadsStayInsideTheRangeAndTheFileIsClosed) {
    const std::string content = letter_pattern(300000);
    // The stub announces the limits extension; the second limit, 10000, is the read length each
    // READ is checked against below.
    const Json limits = {{"extensions", Json::array({{"limits@openssh.com", "1"}})},
                         {"limits", {0, 10000, 0, 0}}};
    Json scenario = limits;
    scenario["tree"] = {{{"path", "/f"}, {"type", "file"}, {"data", content}}};
    const struct {
        std::string command;
        std::uint64_t max;
        std::uint64_t first, end;  // what the READs may cover
        std::string data;
        bool truncated;
    } cases[] = {
        {"sftp_read_file", 100000, 0, 100001, content.substr(0, 100000), true},
        {"sftp_read_file", 0, 0, 1, "", true},
        {"sftp_read_tail", 100000, 200000, 300000, content.substr(200000), false},
        {"sftp_read_tail", 0, 300000, 300000, "", false},
        // The size is only a guess: READs go up to the limit.
        {"sftp_read_tail", 1000000, 0, 1000000, content, false},
    };
    for (const auto& c : cases) {
        const auto [answer, requests] =
            run(scenario, c.command, {{"path", "/f"}, {"maxBytes", c.max}});
        const std::string where = c.command + " " + std::to_string(c.max);
        ReadAnswer read;
        ASSERT_EQ(shown(answer, read), "ok") << where;
        EXPECT_TRUE(read.data == c.data) << where;
        EXPECT_EQ(read.truncated, c.truncated) << where;
        // Every READ must stay inside the case's range and within the announced length.
        for (const auto& [offset, end] : reads_of(requests)) {
            EXPECT_GE(offset, c.first) << where;
            EXPECT_LE(end, c.end) << where;
            EXPECT_LE(end - offset, 10000u) << where << ": the server's read length";
        }
        // Both STAT first: only a regular file is opened.
        const Lines start = {"INIT 3", "EXTENDED limits@openssh.com", "STAT /f", "OPEN /f 1"};
        // Compares only the first four requests; the READs that follow vary with how many were in
        // flight.
        EXPECT_EQ(Lines(requests.begin(), requests.begin() + static_cast<long>(start.size())),
                  start)
            << where;
        // Whatever READs were sent, the last request is the CLOSE of the handle.
        EXPECT_EQ(requests.back(), "CLOSE /f") << where;
    }
}

TEST_F(StubReads, FailuresSayWhereTheyHappened) {
    // A 200,000-byte file, large enough that a read needs several READs.
    const Json tree = {{{"path", "/f"}, {"type", "file"}, {"data", letter_pattern(200000)}}};
    const struct {
        std::string command;
        Json faults;
        std::string path;
        std::string expected;
        Lines requests;  // all of them, or those before the READs
    } cases[] = {
        {"sftp_read_file",
         Json::array(),
         "/missing",
         "sftp error: No such file: No such file",
         {"INIT 3", "STAT /missing"}},
        {"sftp_read_tail",
         Json::array(),
         "/missing",
         "sftp error: No such file: No such file",
         {"INIT 3", "STAT /missing"}},
        {"sftp_read_tail",
         {{{"request", "OPEN"}, {"status", 3}, {"message", "no"}}},
         "/f",
         "sftp error: Permission denied: no",
         {"INIT 3", "STAT /f", "OPEN /f 1"}},
        {"sftp_read_file",
         {{{"request", "READ"}, {"nth", 3}, {"status", 4}, {"message", "disk"}}},
         "/f",
         "io error: Failure: disk",
         {"INIT 3", "STAT /f", "OPEN /f 1"}},
        {"sftp_read_tail",
         {{{"request", "READ"}, {"reply", 105}, {"body", "00000000"}}},
         "/f",
         "io error: Unexpected packet",
         {"INIT 3", "STAT /f", "OPEN /f 1"}},
    };
    for (const auto& c : cases) {
        const auto [answer, requests] = run({{"tree", tree}, {"faults", c.faults}}, c.command,
                                            {{"path", c.path}, {"maxBytes", 100000}});
        EXPECT_EQ(answer.error(), c.expected) << c.command << " " << c.faults.dump();
        // For io errors only the requests before the READs are fixed, and exactly one CLOSE must
        // follow, never two.
        if (c.expected.starts_with("io error")) {
            // A READ failed: the READs in flight vary, the CLOSE does not.
            EXPECT_EQ(
                Lines(requests.begin(), requests.begin() + static_cast<long>(c.requests.size())),
                c.requests);
            EXPECT_EQ(std::count(requests.begin(), requests.end(), "CLOSE /f"), 1);
        } else {
            // For the other cases the whole list must match, which shows that nothing follows a
            // failed STAT or a failed OPEN.
            EXPECT_EQ(requests, c.requests) << c.command << " " << c.faults.dump();
        }
    }
}

TEST_F(StubReads, ReadsThatAllComeBackShortStillGiveTheWholeFile) {
    const std::string content = letter_pattern(300000);
    // read_divisor makes the stub answer every READ short, as the test's name says. The 1 MiB
    // maxBytes is above the 300,000 bytes, so the whole file is expected.
    const Json scenario = {{"tree", {{{"path", "/f"}, {"type", "file"}, {"data", content}}}},
                           {"read_divisor", 2}};
    for (const auto* command : {"sftp_read_file", "sftp_read_tail"}) {
        const auto [answer, requests] =
            run(scenario, command, {{"path", "/f"}, {"maxBytes", 1u << 20}});
        ReadAnswer read;
        ASSERT_EQ(shown(answer, read), "ok") << command;
        EXPECT_TRUE(read.data == content) << command;
    }
}

// A server that announces a long read length is asked for up to 255 KiB at
// a time (its reply within the longest taken), never more than it announced; one that still answers
// short, or fails midway, gives the whole file or the call's error as with short READs.
TEST_F(StubReads, LongReadLengthsStayWithinTheServersAndTheirFaultsStillTell) {
    // 1.5 MB, so several READs of the longest length are needed.
    const std::string content = letter_pattern(1500000);
    const struct {
        const char* what;
        std::uint64_t announced;
        Json more;
        std::uint64_t longest;  // the READs' longest
        std::string error;
    } cases[] = {
        {"a megabyte announced", 1u << 20, Json::object(), 255u << 10, ""},
        {"100,000 announced", 100000, Json::object(), 100000, ""},
        {"answered short", 1u << 20, {{"read_divisor", 3}}, 255u << 10, ""},
        {"failing at the third",
         1u << 20,
         {{"faults", {{{"request", "READ"}, {"nth", 3}, {"status", 4}, {"message", "disk"}}}}},
         255u << 10,
         "io error: Failure: disk"},
    };
    for (const auto& c : cases) {
        Json scenario = {{"tree", {{{"path", "/f"}, {"type", "file"}, {"data", content}}}},
                         {"extensions", Json::array({{"limits@openssh.com", "1"}})},
                         {"limits", {0, c.announced, 0, 0}}};
        // Adds each case's extra keys to the scenario, replacing any key that is already there.
        for (const auto& [key, value] : c.more.items()) scenario[key] = value;
        for (const auto* command : {"sftp_read_file", "sftp_read_tail"}) {
            const std::string where = std::string(c.what) + ", " + command;
            const auto [answer, requests] =
                run(scenario, command, {{"path", "/f"}, {"maxBytes", 1u << 21}});
            std::uint64_t longest = 0;
            for (const auto& [offset, end] : reads_of(requests))
                longest = std::max(longest, end - offset);
            // Equal rather than at most, so the client must actually use the full allowed length.
            EXPECT_EQ(longest, c.longest) << where;
            // One CLOSE in every case, including when a READ fails.
            EXPECT_EQ(std::count(requests.begin(), requests.end(), "CLOSE /f"), 1) << where;
            if (!c.error.empty()) {
                EXPECT_EQ(answer.error(), c.error) << where;
                continue;
            }
            ReadAnswer read;
            ASSERT_EQ(shown(answer, read), "ok") << where;
            EXPECT_TRUE(read.data == content) << where;
            EXPECT_FALSE(read.truncated) << where;
        }
    }
}

TEST_F(StubReads, ATailWithoutASizeReadsFromTheStart) {
    const std::string content = letter_pattern(5000);
    // The attributes hold only the permissions, with the regular-file type bits (0100644), so STAT
    // shows a regular file but gives no size.
    const Json scenario = {{"tree",
                            {{{"path", "/f"},
                              {"type", "file"},
                              {"data", content},
                              {"attrs", {{"permissions", 0100644}}}}}}};
    const auto [answer, requests] =
        run(scenario, "sftp_read_tail", {{"path", "/f"}, {"maxBytes", 1000}});
    ReadAnswer read;
    ASSERT_EQ(shown(answer, read), "ok");
    // With no size to count back from, the tail gives the file's first 1000 bytes.
    EXPECT_TRUE(read.data == content.substr(0, 1000));
}

TEST_F(StubReads, AServerThatStopsAnsweringTimesTheReadOut) {
    // The first READ is answered, every later one never.
    const Json scenario = {
        {"tree", {{{"path", "/f"}, {"type", "file"}, {"data", letter_pattern(300000)}}}},
        {"faults",
         {{{"request", "READ"}, {"nth", 1}, {"delay_ms", 0}},
          {{"request", "READ"}, {"silence", true}}}}};
    world.state->sftp.reply_limit = 3s;  // above INIT's reply on a loaded machine
    // Built here rather than through run() because the second read must reach the same stub, and
    // its requests are read for each server process.
    Stub stub(scenario);
    const auto id = terminal(world, stub.sshd);
    // The read asks for the whole 300,000 bytes; after the first READ is answered the rest stay
    // silent, so the reply limit ends the call.
    EXPECT_EQ(world.call("sftp_read_file", read_args(id, "/f", 300000)).error(),
              "io error: Timeout");
    // The session was given up, its handle with it: no CLOSE goes out, and
    // the next read is a fresh session's (whose first READ is answered).
    ReadAnswer read;
    // The same session number still reads. The stub starts a second process for it, and that
    // process answers its first READ.
    ASSERT_EQ(shown(world.call("sftp_read_file", read_args(id, "/f", 100)), read), "ok");
    EXPECT_TRUE(read.data == letter_pattern(100));
    const auto processes = stub.scenario.requests_by_process();
    // Two processes: the abandoned one and the fresh one.
    ASSERT_EQ(processes.size(), 2u);
    // The first process never received a CLOSE, because the handle was dropped with its session.
    EXPECT_EQ(std::count(processes[0].begin(), processes[0].end(), "CLOSE /f"), 0);
}

TEST(SftpReadSessions, DisconnectingAFileSessionEndsItsRead) {
    SftpScenario scenario(
        {{"tree", {{{"path", "/f"}, {"type", "file"}, {"data", letter_pattern(300000)}}}},
         {"faults",
          {{{"request", "READ"}, {"nth", 1}, {"delay_ms", 0}},
           {{"request", "READ"}, {"silence", true}}}}});
    // The sshd runs the scenario as its SFTP server, with no Stub around it.
    Sshd sshd({.sftp = scenario.command()});
    CommandWorld world;
    // Saves a password host named "files" so that ssh_connect_sftp_host can open a file session on
    // it.
    world.save_host(host_on(sshd, "files", AuthRef::password(), sshd.password()));
    const auto id =
        world.call("ssh_connect_sftp_host", {{"windowLabel", "main"}, {"hostId", "files"}}).id();
    AnswerBox box;
    world.dispatch("sftp_read_file", read_args(id, "/f", 300000), box);
    // Waits until the READ at offset 32768 has reached the server, so the read is under way and
    // waiting on silent replies when the disconnect comes.
    ASSERT_TRUE(scenario.wait_for("READ /f 32768 32768"));
    // The disconnect answers at once even though a read on the session is pending.
    EXPECT_EQ(world.call("ssh_disconnect", {{"sessionId", id}}).text(), "ok null");
    // The pending read answers within 5 s with the closed connection, instead of waiting for
    // replies that never come.
    ASSERT_TRUE(box.wait(1, 5s));
    EXPECT_EQ(box.answers()[0].error(), "io error: I/O: connection closed");
}

// --- the page's side ---

#ifdef CORVANE_BINARY

// What a page of `corvane --serve` gets from each read command: the bytes
// exactly as the file holds them, in the answer frame of that page alone.
TEST(SftpReadTransport, ReadsReachTheirPageAsTheirBytes) {
    // Sets up real files for every transport case and a served app with two connected pages.
    Sshd sshd;
    HomeTree tree("sftp-read-page");
    const std::vector<ReadCase> files = transport_read_cases();
    for (const auto& f : files) tree.file(f.name, f.content);

    ServeProcess app(true);
    ASSERT_TRUE(app.ready()) << app.first_line();
    BridgeClient page(app);
    // Connected but never sends a read; used at the end to check that no answer reached it.
    BridgeClient other(app);
    // connect returns the new session number, and 0 means the connect failed.
    const std::uint64_t id = page.connect(connect_args(sshd, sshd.password())["request"]);
    ASSERT_NE(id, 0u);
    // Each request gets the next id, so every answer can be matched to its own call.
    int call = 1000;
    for (const auto& f : files) {
        const std::string path = tree.at(f.name);
        for (const std::string cmd : kReadCommands) {
            SCOPED_TRACE(std::string(f.name) + ", " + cmd);
            Json args = {{"path", path}, {"maxBytes", f.max_bytes}};
            // Only the sftp_ commands take a session; the other commands are sent with the path
            // alone.
            if (cmd.starts_with("sftp_")) args["sessionId"] = id;
            std::string message, bytes;
            // Replaced on each pass so that it fills the locals of this pass; the loop below reads
            // frames until it has run.
            page.on_bytes_answer = [&](const BytesAnswer& a) {
                message = std::string(a.message);
                bytes.assign(a.bytes.begin(), a.bytes.end());
                return true;
            };
            page.send({{"id", ++call}, {"cmd", cmd}, {"args", args}});
            while (message.empty()) page.read_frame();
            // The bytes and flag this command should give for this file.
            const auto want = expected_read(f, cmd);
            // The JSON part carries only the id and the flag; the bytes arrive separately.
            EXPECT_EQ(message, R"({"id":)" + std::to_string(call) + R"(,"ok":{"truncated":)" +
                                   (want.truncated ? "true" : "false") + "}}");
            EXPECT_EQ(bytes.size(), want.bytes.size());
            EXPECT_EQ(sha256_of_text(bytes), sha256_of_text(want.bytes));
        }
    }
    // The other page was sent none of them: the answer to its own call is
    // the first thing it gets.
    int strays = 0;
    // Counts any bytes answer that reaches the other page.
    other.on_bytes_answer = [&](const BytesAnswer&) {
        ++strays;
        return true;
    };
    // Its own answer arriving with no stray before it shows that none of the reads above were sent
    // to it.
    EXPECT_TRUE(other.call("local_home_dir", Json::object()).contains("ok"));
    EXPECT_EQ(strays, 0);
}

// A read whose server fails or goes away once some of the file's bytes went
// to the page: the page gets the call's error after those bytes, never a
// success with part of the file, and the session reads again.
TEST(SftpReadTransport, AReadThatFailsMidwayIsTheCallsError) {
    // 4 MiB: with 32 KiB READs the 48th comes after 47 × 32,768 = 1,540,096 bytes.
    const std::string content = letter_pattern(4u << 20);
    struct Row {
        const char* what;
        Json fault;
        std::string error;
    };
    // 32 KiB READs: the 48th fails once 1.5 MiB are read.
    const std::vector<Row> rows = {
        {"a READ fails",
         {{"request", "READ"}, {"nth", 48}, {"status", 4}, {"message", "disk"}},
         "io error: Failure: disk"},
        {"the server exits", {{"request", "READ"}, {"nth", 48}, {"exit", true}}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh stub and app for each row, so the second row starts with no leftover state.
        Stub stub(Json{{"tree", {{{"path", "/f"}, {"type", "file"}, {"data", content}}}},
                       {"faults", Json::array({row.fault})}});
        ServeProcess app(true);
        ASSERT_TRUE(app.ready()) << app.first_line();
        BridgeClient page(app);
        const std::uint64_t id = page.connect({{"host", "127.0.0.1"},
                                               {"port", stub.sshd.port()},
                                               {"username", stub.sshd.user()},
                                               {"password", stub.sshd.password()}});
        ASSERT_NE(id, 0u);
        std::optional<std::size_t> arrived;
        // Records how many bytes had arrived when the page saw the stream fail.
        page.on_stream_failed = [&](std::size_t bytes) { arrived = bytes; };
        // The maxBytes is above the file's size, so only a fault can keep this read from being
        // whole.
        const Json answer = page.call("sftp_read_file",
                                      {{"sessionId", id}, {"path", "/f"}, {"maxBytes", 8u << 20}});
        // Cuts the dump to 200 characters so that a long success answer stays readable.
        ASSERT_TRUE(answer.contains("err")) << answer.dump().substr(0, 200);
        const auto error = answer.at("err").get<std::string>();
        // The exiting server's text is not fixed; only its io error prefix is checked.
        if (!row.error.empty()) {
            EXPECT_EQ(error, row.error);
        }
        EXPECT_TRUE(error.starts_with("io error: ")) << error;
        // The bytes' fetch had begun and was cut short, never ended as if
        // whole (how much of the file it took first depends on how soon the
        // page fetched: on a loaded machine, maybe nothing).
        ASSERT_TRUE(arrived.has_value());
        // Fewer than all the bytes arrived, so the fault cut the stream short.
        EXPECT_LT(*arrived, content.size());
        EXPECT_EQ(page.last_fetch_whole, false);
    }
}

// A read's bytes wait at their address for the page that holds the run's
// token, once: any other request is refused and takes nothing, and the
// page's own fetch then gets the bytes.
TEST(SftpReadTransport, AReadsAddressGivesItsBytesOnceToThePageAlone) {
    Sshd sshd;
    HomeTree tree("sftp-read-address");
    const std::string content = letter_pattern(3u << 20);
    tree.file("f", content);
    ServeProcess app(true);
    ASSERT_TRUE(app.ready()) << app.first_line();
    BridgeClient page(app);
    const std::uint64_t id = page.connect(connect_args(sshd, sshd.password())["request"]);
    ASSERT_NE(id, 0u);
    std::string url;
    // The opening frame of a read names the address of its bytes; the loop below waits for it.
    page.on_read_address = [&](const Json& opening) {
        url = opening.at("url").get<std::string>();
        return true;
    };
    page.send({{"id", 900},
               {"cmd", "sftp_read_file"},
               {"args", {{"sessionId", id}, {"path", tree.at("f")}, {"maxBytes", 8u << 20}}}});
    while (url.empty()) page.read_frame();
    ASSERT_TRUE(url.starts_with("/__read/")) << url;

    // Changes only the first character, switching between 'a' and 'b' so the result always differs
    // from the real token.
    std::string wrong = app.token();
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    std::string other_name = url;
    // Changes the last character of the address in the same way, giving a name of the same form
    // that was never handed out.
    other_name.back() = other_name.back() == '0' ? '1' : '0';
    struct Case {
        const char* what;
        http::verb method;
        std::string target;
        std::string host;
        std::string origin;
        unsigned status;
    };
    // The only target with the right token; the cases below spoil one of the token, Origin, Host
    // or method at a time.
    const std::string good = url + "?token=" + app.token();
    const Case cases[] = {
        {"no token", http::verb::post, url, app.host(), app.origin(), 403},
        {"wrong token", http::verb::post, url + "?token=" + wrong, app.host(), app.origin(), 403},
        {"foreign origin", http::verb::post, good, app.host(), "http://evil.example", 403},
        {"no origin", http::verb::post, good, app.host(), "", 403},
        {"foreign host", http::verb::post, good, "localhost:" + std::to_string(app.port()),
         app.origin(), 403},
        {"a GET", http::verb::get, good, app.host(), app.origin(), 405},
        {"another name", http::verb::post, other_name + "?token=" + app.token(), app.host(),
         app.origin(), 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // HTTP/1.1 with an empty body; prepare_payload sets the zero content length.
        http::request<http::empty_body> req{c.method, c.target, 11};
        req.set(http::field::host, c.host);
        if (!c.origin.empty()) req.set(http::field::origin, c.origin);
        req.prepare_payload();
        // 403 for a bad token, Origin or Host, 405 for a GET, 404 for an unknown name. The fetch
        // that follows still gets every byte, which shows that none of these took the bytes.
        EXPECT_EQ(request(app, std::move(req)).result_int(), c.status);
    }
    const auto fetched = fetch_read_bytes(app, url, app.token());
    EXPECT_TRUE(fetched.whole);
    EXPECT_EQ(fetched.bytes.size(), content.size());
    EXPECT_TRUE(
        std::equal(fetched.bytes.begin(), fetched.bytes.end(), content.begin(), content.end(),
                   [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
    // A second fetch of the same address throws, because the bytes are given only once.
    EXPECT_THROW(fetch_read_bytes(app, url, app.token()), std::runtime_error) << "once only";
    Json answer;
    while (!answer.contains("id")) answer = page.next();
    // The JSON answer holds an empty data array, because the bytes went to the fetch instead.
    EXPECT_EQ(answer, (Json{{"id", 900}, {"ok", {{"data", Json::array()}, {"truncated", false}}}}))
        << "the bytes went to the fetch, not to the answer";
}

#endif

}  // namespace
}  // namespace corvane::testing
