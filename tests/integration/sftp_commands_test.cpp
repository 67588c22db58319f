// The one-request file commands against real sshd: internal-sftp on
// fixture trees in the test user's home, and the tests' own SFTP server for
// what OpenSSH never sends.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "command_world.h"
#include "ipc/bridge.h"
#include "json/json_text.h"
#include "sftp_test_support.h"

namespace corvane::testing {
namespace {

using Json = nlohmann::json;

// Tests run the sftp_* commands through CommandWorld against a real sshd and check three things:
// the answer text, the files left on disk, and how many "ctype session" channels sshd logged.
// SftpCommands gives each test a fresh Sshd and CommandWorld; the other suites build their own
// servers with options such as max_sessions or a replacement sftp command. SftpScenario is a
// scripted server that can delay or silence chosen requests. It reports the requests each server
// process received, so tests can count how many SFTP sessions a connection started and in what
// order requests arrived. names_of collects the "name" field of each element in a listing's JSON
// array.
std::vector<std::string> names_of(const CommandAnswer& listing) {
    std::vector<std::string> names;
    for (const auto& e : Json::parse(listing.json)) names.push_back(e.at("name"));
    return names;
}

// A terminal session on `sshd`, logged in with its password.
// A file-browsing session on `sshd` (through a saved host).
std::uint64_t file_session(CommandWorld& world, const Sshd& sshd) {
    // Saves a host with the id "files" and password authentication, then connects through that id.
    // The returned id is the session id that the sftp commands take as "sessionId".
    world.save_host(host_on(sshd, "files", AuthRef::password(), sshd.password()));
    return world.call("ssh_connect_sftp_host", {{"windowLabel", "main"}, {"hostId", "files"}}).id();
}

// Builds the exact compact JSON text of one listing entry so a test can search for it as a
// substring. ordered_json keeps the keys in insertion order, whereas a plain nlohmann json object
// would sort them. Size and mtime are cast to the integer widths the listing writes.
std::string entry_json(const std::string& name, const std::string& path, bool dir, bool link,
                       const struct stat& st, const std::string& permissions) {
    nlohmann::ordered_json j;
    j["name"] = name;
    j["path"] = path;
    j["isDir"] = dir;
    j["isSymlink"] = link;
    j["size"] = static_cast<std::uint64_t>(st.st_size);
    j["modified"] = static_cast<std::uint32_t>(st.st_mtime);
    j["permissions"] = permissions;
    return corvane::json::write_compact(j);
}

// The fixture's members are built fresh for each test, so no server or command state carries over
// between them.
struct SftpCommands : ::testing::Test {
    Sshd sshd;
    CommandWorld world;
};

// The tree covers a file, a folder, an empty folder, and links to a file, a folder and nothing. It
// also has a hidden file with mode 0600, a FIFO, a 04755 file and a name holding the non-UTF-8
// byte E9. The expected texts below show the 04755 file as plain -rwxr-xr-x.
TEST_F(SftpCommands, ListingAFixtureTreeGivesEachEntryExactly) {
    HomeTree tree("sftp-list");
    tree.file("file.txt", "hello");
    tree.dir("folder");
    tree.file("folder/inner", "x");
    tree.dir("empty");
    tree.link("to-file", "file.txt");
    tree.link("to-folder", "folder");
    tree.link("to-nothing", "missing");
    tree.file(".hidden", "h", 0600);
    tree.fifo("pipe");
    tree.file("setuid", "s", 04755);
    tree.file("caf\xe9", "e");
    const auto id = terminal(world, sshd);

    const auto listing = world.call("sftp_list", session_path(id, tree.path()));
    ASSERT_TRUE(listing.ok) << listing.json;
    // Parsing the answer as a page message shows it is well-formed; read.value is the list of
    // entries counted against the table below.
    const auto read = shell::read_page_message(listing.json);
    ASSERT_TRUE(read.fault.empty()) << read.fault;

    // Each entry's text stands in the answer as written here, its name and
    // path as their bytes ("caf\udce9" for the byte E9).
    const struct {
        std::string name;
        bool dir;
        bool link;
        std::string permissions;
    } expected[] = {
        {"file.txt", false, false, "-rw-r--r--"}, {"folder", true, false, "drwxr-xr-x"},
        {"empty", true, false, "drwxr-xr-x"},     {"to-file", false, true, "lrwxrwxrwx"},
        {"to-folder", false, true, "lrwxrwxrwx"}, {"to-nothing", false, true, "lrwxrwxrwx"},
        {".hidden", false, false, "-rw-------"},  {"pipe", false, false, "prw-r--r--"},
        {"setuid", false, false, "-rwxr-xr-x"},   {"caf\xe9", false, false, "-rw-r--r--"},
    };
    // Ten fixture entries give ten listed entries, so nothing extra such as "." or ".." slipped
    // in.
    EXPECT_EQ(read.value.size(), std::size(expected)) << listing.json;
    EXPECT_NE(listing.json.find(R"("name":"caf\udce9")"), std::string::npos) << listing.json;
    for (const auto& e : expected) {
        struct stat st {};
        // lstat, not stat, because each listed entry describes the link itself: a link's size and
        // mtime are its own, and stat would fail on to-nothing.
        ASSERT_EQ(::lstat(tree.at(e.name).c_str(), &st), 0) << e.name;
        // Matching each entry as a substring checks every field exactly but leaves the order of
        // entries unchecked.
        EXPECT_NE(listing.json.find(entry_json(e.name, tree.path() + "/" + e.name, e.dir, e.link,
                                               st, e.permissions)),
                  std::string::npos)
            << e.name << "\n"
            << listing.json;
    }
    // "." and ".." are never listed, not even in an empty folder.
    EXPECT_EQ(world.call("sftp_list", session_path(id, tree.at("empty"))).text(), "ok []");
}

TEST_F(SftpCommands, PathsFollowTheListedPathAsWritten) {
    HomeTree tree("sftp-paths");
    tree.dir("dir");
    tree.file("dir/a");
    const auto id = terminal(world, sshd);
    // The server resolves a relative path from the home folder.
    const std::string rel = tree.path().substr(tree.path().rfind('/') + 1) + "/dir";
    // Each entry path is the listed path as written plus the name. A "/" is added only when the
    // listed path does not already end in one, so "x/" gives "x/a" while "x//" keeps its double
    // slash as "x//a".
    const struct {
        std::string listed;
        std::string path;
    } cases[] = {
        {rel, rel + "/a"},
        {rel + "/", rel + "/a"},
        {rel + "//", rel + "//a"},
        {tree.at("dir"), tree.at("dir") + "/a"},
    };
    for (const auto& c : cases) {
        const auto listing = world.call("sftp_list", session_path(id, c.listed));
        ASSERT_TRUE(listing.ok) << c.listed << ": " << listing.json;
        const auto entries = Json::parse(listing.json);
        ASSERT_EQ(entries.size(), 1u) << c.listed;
        EXPECT_EQ(entries[0].at("path"), c.path) << c.listed;
    }
    // Listing "/" must not produce "//name" paths, and must include home to show the root really
    // was read.
    const auto root = Json::parse(world.call("sftp_list", session_path(id, "/")).json);
    bool saw_home = false;
    for (const auto& e : root) {
        EXPECT_NE(e.at("name"), ".");
        EXPECT_NE(e.at("name"), "..");
        EXPECT_EQ(e.at("path"), "/" + e.at("name").get<std::string>());
        saw_home |= e.at("name") == "home";
    }
    EXPECT_TRUE(saw_home);
}

// Ten thousand entries are too many to arrive in one small read; the set check below catches any
// entry repeated across reads.
TEST_F(SftpCommands, AFolderOfTenThousandEntriesComesBackComplete) {
    HomeTree tree("sftp-many");
    tree.dir("many");
    // Each temporary ofstream creates an empty file and closes it at the end of the statement.
    for (int i = 0; i < 10000; ++i) std::ofstream(tree.at("many/f" + std::to_string(i)));
    const auto id = terminal(world, sshd);
    const auto listing = world.call("sftp_list", session_path(id, tree.at("many")));
    // Only the first 200 characters are printed, so a failure does not dump the whole
    // ten-thousand-entry answer.
    ASSERT_TRUE(listing.ok) << listing.json.substr(0, 200);
    const auto names = names_of(listing);
    EXPECT_EQ(names.size(), 10000u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 10000u);
}

TEST_F(SftpCommands, StatHomeAndChmod) {
    HomeTree tree("sftp-stat");
    tree.file("target", "12345");
    tree.link("link", "target");
    tree.dir("folder", 0755);
    const auto id = terminal(world, sshd);

    // stat follows the link: its size is the 5 bytes of "12345", and it reports itself as neither
    // a link nor a folder.
    const auto link = Json::parse(world.call("sftp_stat", session_path(id, tree.at("link"))).json);
    EXPECT_EQ(link.at("size"), 5);
    EXPECT_EQ(link.at("isSymlink"), false);
    EXPECT_EQ(link.at("isDir"), false);

    const auto folder = world.call("sftp_stat", session_path(id, tree.at("folder")));
    struct stat st {};
    ::stat(tree.at("folder").c_str(), &st);
    // Unlike the listing, stat gives permissions as the whole st_mode number and carries no name
    // or path. For example, a 0755 folder is 040000 + 0755 = 16384 + 493 = 16877.
    EXPECT_EQ(folder.json, R"({"isDir":true,"isSymlink":false,"size":)" +
                               std::to_string(st.st_size) + R"(,"modified":)" +
                               std::to_string(st.st_mtime) + R"(,"permissions":16877})");

    EXPECT_EQ(world.call("sftp_home_dir", {{"sessionId", id}}).text(),
              "ok \"/home/" + sshd.user() + "\"");

    // The mode is sent as the number 0750, which is 488 in the JSON.
    const auto chmod =
        world.call("sftp_chmod", {{"sessionId", id}, {"path", tree.at("target")}, {"mode", 0750}});
    EXPECT_EQ(chmod.text(), "ok null");
    const auto after =
        Json::parse(world.call("sftp_stat", session_path(id, tree.at("target"))).json);
    // 0100750 is the regular-file type bit 0100000 plus the 0750 just set.
    EXPECT_EQ(after.at("permissions"), 0100750);
}

TEST_F(SftpCommands, BadArgumentsOpenNoChannel) {
    const auto id = terminal(world, sshd);
    // Counted after the terminal exists, so the final comparison shows that no refused call opened
    // an SFTP channel.
    const auto channels = sshd.log_count("ctype session");
    const std::string prefix = "invalid args `";
    // Argument decoding rejects a negative mode, a fractional mode, 4294967296 (one above the u32
    // maximum) and a string session id.
    const struct {
        Json args;
        std::string expected;
    } cases[] = {
        {Json::parse(R"({"sessionId":1,"path":"/tmp","mode":-1})"),
         prefix + "mode` for command `sftp_chmod`: invalid value: integer `-1`, expected u32"},
        {Json::parse(R"({"sessionId":1,"path":"/tmp","mode":7.5})"),
         prefix + "mode` for command `sftp_chmod`: invalid type: floating point `7.5`, "
                  "expected u32"},
        {Json::parse(R"({"sessionId":1,"path":"/tmp","mode":4294967296})"),
         prefix + "mode` for command `sftp_chmod`: invalid value: integer `4294967296`, "
                  "expected u32"},
        {Json::parse(R"({"sessionId":"1","path":"/tmp","mode":1})"),
         prefix + "sessionId` for command `sftp_chmod`: invalid type: string \"1\", expected u64"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(world.call("sftp_chmod", c.args).error(), c.expected) << c.args.dump();
    }
    // A path holding a NUL byte is refused before a channel is opened.
    for (const auto* command :
         {"sftp_list", "sftp_stat", "sftp_mkdir", "sftp_remove_file", "sftp_remove_dir"}) {
        // The length constructor keeps the embedded NUL; building from the bare literal would stop
        // at it and give "/a".
        EXPECT_EQ(world.call(command, session_path(id, std::string("/a\0/b", 5))).error(),
                  "sftp error: path holds a NUL byte")
            << command;
    }
    // The check also covers the second path of a rename, with a 7-byte "to" holding a NUL.
    EXPECT_EQ(world
                  .call("sftp_rename",
                        {{"sessionId", id}, {"from", "/tmp/x"}, {"to", std::string("/tmp/\0y", 7)}})
                  .error(),
              "sftp error: path holds a NUL byte");
    EXPECT_EQ(sshd.log_count("ctype session"), channels) << "a channel was opened";
}

TEST_F(SftpCommands, FailureTexts) {
    HomeTree tree("sftp-fail");
    tree.dir("exists");
    tree.dir("full");
    tree.file("full/x");
    // Folders the test user cannot write into (roots) or read (secret), for the permission-denied
    // cases.
    tree.root_dir("roots", 0755);
    tree.root_dir("secret", 0700);
    const auto id = terminal(world, sshd);
    // A file session that is then disconnected, so its id names a session that no longer exists.
    const auto closed = file_session(world, sshd);
    ASSERT_EQ(world.call("ssh_disconnect", {{"sessionId", closed}}).text(), "ok null");
    // Counted after the closed session's own channel came and went, so only the channels opened by
    // the cases below are measured.
    const auto channels = sshd.log_count("ctype session");
    const std::string missing = tree.at("missing");
    // A missing path comes back as the server's no-such-file status, with the same text repeated
    // in both parts.
    const std::string no_such = "sftp error: No such file: No such file";

    const struct {
        std::string command;
        Json args;
        std::string expected;
    } cases[] = {
        {"sftp_list", session_path(999, "/"), "session not found: 999"},
        {"sftp_home_dir", {{"sessionId", closed}}, "session not found: " + std::to_string(closed)},
        {"sftp_stat", session_path(closed, "/"), "session not found: " + std::to_string(closed)},
        {"sftp_list", session_path(id, missing), no_such},
        {"sftp_stat", session_path(id, missing), no_such},
        {"sftp_chmod", {{"sessionId", id}, {"path", missing}, {"mode", 0644}}, no_such},
        {"sftp_mkdir", session_path(id, missing + "/sub"), no_such},
        {"sftp_rename", {{"sessionId", id}, {"from", missing}, {"to", tree.at("to")}}, no_such},
        {"sftp_remove_file", session_path(id, missing), no_such},
        {"sftp_remove_dir", session_path(id, missing), no_such},
        // The server's own status for these (OpenSSH: a plain failure).
        {"sftp_mkdir", session_path(id, tree.at("exists")), "sftp error: Failure: Failure"},
        {"sftp_remove_dir", session_path(id, tree.at("full")), "sftp error: Failure: Failure"},
        {"sftp_mkdir", session_path(id, tree.at("roots/new")),
         "sftp error: Permission denied: Permission denied"},
        {"sftp_list", session_path(id, tree.at("secret")),
         "sftp error: Permission denied: Permission denied"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(world.call(c.command, c.args).error(), c.expected)
            << c.command << " " << c.args.dump();
    }
    // The sessions that were not found opened nothing; the others share one.
    EXPECT_EQ(sshd.log_count("ctype session"), channels + 1);
    // The refused remove_dir left the folder's contents in place.
    EXPECT_TRUE(std::filesystem::exists(tree.at("full/x")));
}

TEST_F(SftpCommands, TheFolderCommandsChangeTheTree) {
    HomeTree tree("sftp-change");
    tree.file("file", "data");
    tree.link("link", "file");
    const auto id = terminal(world, sshd);
    // Each folder command answers "ok null" on success.
    const auto ok = [&](const std::string& command, Json args) {
        EXPECT_EQ(world.call(command, std::move(args)).text(), "ok null") << command;
    };
    ok("sftp_mkdir", session_path(id, tree.at("made")));
    EXPECT_TRUE(std::filesystem::is_directory(tree.at("made")));
    ok("sftp_rename", {{"sessionId", id}, {"from", tree.at("made")}, {"to", tree.at("moved")}});
    EXPECT_TRUE(std::filesystem::is_directory(tree.at("moved")));
    ok("sftp_remove_dir", session_path(id, tree.at("moved")));
    EXPECT_FALSE(std::filesystem::exists(tree.at("moved")));
    // REMOVE goes to the link itself.
    ok("sftp_remove_file", session_path(id, tree.at("link")));
    // Only the link is gone; its target file is still there.
    EXPECT_FALSE(std::filesystem::is_symlink(tree.at("link")));
    EXPECT_TRUE(std::filesystem::exists(tree.at("file")));
    ok("sftp_remove_file", session_path(id, tree.at("file")));
    // After the last file is removed, the tree lists as empty.
    EXPECT_EQ(world.call("sftp_list", session_path(id, tree.path())).text(), "ok []");
}

// --- servers that are not internal-sftp ---

TEST(SftpStartFailures, SubsystemsThatAreNoSftpServer) {
    // Each block owns its Sshd, so each server stops before the next one starts.
    CommandWorld world;
    {
        Sshd none({.sftp = "none"});
        const auto id = terminal(world, none);
        EXPECT_EQ(world.call("sftp_home_dir", {{"sessionId", id}}).error(),
                  "sftp error: I/O: subsystem request refused");
    }
    {
        // cat sends the client's own INIT back unchanged, so the first reply is not the VERSION
        // packet the client expects.
        Sshd echo({.sftp = "cat"});
        const auto id = terminal(world, echo);
        EXPECT_EQ(world.call("sftp_list", session_path(id, "/")).error(),
                  "sftp error: Unexpected packet");
    }
    {
        // This server reads requests but never answers them, so the one-second reply limit ends
        // each attempt.
        Sshd silent({.sftp = "sleep 3600"});
        const auto id = terminal(world, silent);
        world.state->sftp.reply_limit = 1s;
        EXPECT_EQ(world.call("sftp_list", session_path(id, "/")).error(), "sftp error: Timeout");
        // The next command starts a session of its own, timed out as well.
        EXPECT_EQ(world.call("sftp_home_dir", {{"sessionId", id}}).error(), "sftp error: Timeout");
    }
    {
        // The terminal holds the one session the server allows.
        Sshd one({.max_sessions = 1});
        // The terminal already holds the only session allowed, so sshd refuses the channel that
        // SFTP asks for.
        const auto id = terminal(world, one);
        EXPECT_EQ(world.call("sftp_list", session_path(id, "/")).error(),
                  "ssh error: the server refused another session on this connection");
    }
}

// --- channels ---

TEST(SftpChannels, CommandsShareOneChannel) {
    // Ten sessions are allowed, so reaching only two channels after twenty lists shows the lists
    // reused one channel rather than being capped by the server.
    Sshd sshd({.max_sessions = 10});
    CommandWorld world;
    const auto id = terminal(world, sshd);
    for (int i = 0; i < 20; ++i) {
        const auto answer = world.call("sftp_list", session_path(id, "/"));
        ASSERT_TRUE(answer.ok) << "list " << i << ": " << answer.json;
    }
    // The terminal's channel and the SFTP session's.
    EXPECT_EQ(sshd.log_count("ctype session"), 2u);
}

TEST(SftpChannels, TwoAtOnceShareOneSession) {
    // Delaying each OPENDIR by 300 ms makes the two dispatched lists overlap on the server.
    SftpScenario scenario({{"tree", {{{"path", "/d"}, {"type", "dir"}}}},
                           {"faults", {{{"request", "OPENDIR"}, {"delay_ms", 300}}}}});
    Sshd sshd({.sftp = scenario.command()});
    CommandWorld world;
    const auto id = terminal(world, sshd);
    AnswerBox box;
    world.dispatch("sftp_list", session_path(id, "/d"), box);
    world.dispatch("sftp_list", session_path(id, "/d"), box);
    // Waits for both answers; each must be an empty listing.
    ASSERT_TRUE(box.wait(2));
    for (const auto& a : box.answers()) EXPECT_EQ(a.text(), "ok []");
    const auto processes = scenario.requests_by_process();
    ASSERT_EQ(processes.size(), 1u);
    auto requests = processes[0];
    ASSERT_FALSE(requests.empty());
    // One process means one SFTP session; its first request is INIT with version 3.
    EXPECT_EQ(requests[0], "INIT 3");
    // The two lists interleave in any order, so the requests after INIT are sorted before
    // comparing.
    std::sort(requests.begin() + 1, requests.end());
    EXPECT_EQ(requests, (std::vector<std::string>{"INIT 3", "CLOSE /d", "CLOSE /d", "OPENDIR /d",
                                                  "OPENDIR /d", "READDIR /d", "READDIR /d"}));
}

// A request the server's process cannot finish holds every one behind it
// (OpenSSH's server answers in order): the session that timed out is given
// up, and the next command on the connection starts a fresh one.
TEST(SftpChannels, ASessionThatTimedOutIsReplacedAtTheNextCommand) {
    // The first STAT is held for 60 seconds, far past the 3-second reply limit. The server answers
    // in order, so nothing sent after it on that process would get a reply.
    SftpScenario scenario(
        {{"tree", {scenario_dir("/d"), scenario_file("/f", "x")}},
         {"faults", {scenario_fault("STAT", {{"nth", 1}, {"delay_ms", 60000}})}}});
    Sshd sshd({.sftp = scenario.command()});
    CommandWorld world;
    world.state->sftp.reply_limit = 3s;  // above INIT's reply on a loaded machine
    const auto id = terminal(world, sshd);
    EXPECT_EQ(world.call("sftp_stat", session_path(id, "/f")).error(), "sftp error: Timeout");
    EXPECT_EQ(world.call("sftp_list", session_path(id, "/d")).text(), "ok []");
    // The first process saw only INIT and the stuck STAT; the list ran whole on a second process.
    const auto processes = scenario.requests_by_process();
    ASSERT_EQ(processes.size(), 2u);
    EXPECT_EQ(processes[0], (std::vector<std::string>{"INIT 3", "STAT /f"}));
    EXPECT_EQ(processes[1],
              (std::vector<std::string>{"INIT 3", "OPENDIR /d", "READDIR /d", "CLOSE /d"}));
}

// Waiting for the prompt before sending "exit" makes sure the shell is running, so the later
// checks really come after it closed.
TEST(SftpChannels, ATerminalWhoseShellEndedStillServes) {
    Sshd sshd;
    CommandWorld world;
    PageListener page{world.state->events};
    const auto id = terminal(world, sshd);
    page.listen_session(id);
    ASSERT_TRUE(page.wait_for_data(id, "$ "));
    world.call("ssh_write", {{"sessionId", id}, {"data", bytes_of("exit\n")}});
    ASSERT_TRUE(page.wait_for_closed(id));
    // Both commands succeed after the shell ended, so SFTP does not depend on the terminal's
    // channel staying open.
    EXPECT_TRUE(world.call("sftp_list", session_path(id, "/")).ok);
    EXPECT_TRUE(world.call("sftp_home_dir", {{"sessionId", id}}).ok);
}

// --- the owner thread ---

TEST(SftpOwnerThread, AWaitingRequestDoesNotHoldUpTheTerminal) {
    // The server never answers, so the INIT waits out the whole five-second limit while the
    // terminal is used.
    Sshd sshd({.sftp = "sleep 3600"});
    CommandWorld world;
    world.state->sftp.reply_limit = 5s;
    PageListener page{world.state->events};
    const auto id = terminal(world, sshd);
    page.listen_session(id);
    ASSERT_TRUE(page.wait_for_data(id, "$ "));
    AnswerBox box;
    world.dispatch("sftp_list", session_path(id, "/"), box);
    // Gives the dispatched list time to reach its INIT wait; no answer may have come yet.
    std::this_thread::sleep_for(300ms);  // the INIT waits for its reply
    ASSERT_TRUE(box.answers().empty());
    const auto before = page.data(id).size();
    // The typed "q" must be echoed while the SFTP request is still pending, which shows the
    // terminal is not blocked behind it.
    world.call("ssh_write", {{"sessionId", id}, {"data", bytes_of("q")}});
    ASSERT_TRUE(page.wait_for([&] { return page.data(id).size() > before; }, 5s));
    EXPECT_TRUE(box.answers().empty()) << "the echo came while the request still waited";
    EXPECT_EQ(page.data(id).substr(before), "q");
    // The pending request then ends with the timeout, well inside 60 seconds.
    ASSERT_TRUE(box.wait(1, 60s));
    EXPECT_EQ(box.answers()[0].error(), "sftp error: Timeout");
}

TEST(SftpOwnerThread, DisconnectingAFileSessionFailsItsWaitingRequestAtOnce) {
    // OPENDIR is never answered, so only the disconnect can end the list.
    SftpScenario scenario({{"tree", {{{"path", "/d"}, {"type", "dir"}}}},
                           {"faults", {{{"request", "OPENDIR"}, {"silence", true}}}}});
    Sshd sshd({.sftp = scenario.command()});
    CommandWorld world;
    const auto id = file_session(world, sshd);
    AnswerBox box;
    world.dispatch("sftp_list", session_path(id, "/d"), box);
    // Waiting until the server has received OPENDIR means the disconnect hits a request that is
    // already pending.
    ASSERT_TRUE(scenario.wait_for("OPENDIR /d"));
    EXPECT_EQ(world.call("ssh_disconnect", {{"sessionId", id}}).text(), "ok null");
    ASSERT_TRUE(box.wait(1, 30s));
    // Not the reply limit's "Timeout": the disconnect ended it.
    EXPECT_EQ(box.answers()[0].error(), "sftp error: I/O: connection closed");
}

// Same silent server as above, but the session disconnected is a terminal, whose file request
// keeps waiting until the 3-second limit ends it.
TEST(SftpOwnerThread, DisconnectingATerminalLeavesItsFileRequestRunning) {
    SftpScenario scenario({{"tree", {{{"path", "/d"}, {"type", "dir"}}}},
                           {"faults", {{{"request", "OPENDIR"}, {"silence", true}}}}});
    Sshd sshd({.sftp = scenario.command()});
    CommandWorld world;
    world.state->sftp.reply_limit = 3s;  // above INIT's reply on a loaded machine
    const auto id = terminal(world, sshd);
    AnswerBox box;
    world.dispatch("sftp_list", session_path(id, "/d"), box);
    ASSERT_TRUE(scenario.wait_for("OPENDIR /d"));
    EXPECT_EQ(world.call("ssh_disconnect", {{"sessionId", id}}).text(), "ok null");
    ASSERT_TRUE(box.wait(1, 30s));
    // Timeout rather than "connection closed" shows the terminal's disconnect did not end the
    // pending request.
    EXPECT_EQ(box.answers()[0].error(), "sftp error: Timeout");
}

}  // namespace
}  // namespace corvane::testing
