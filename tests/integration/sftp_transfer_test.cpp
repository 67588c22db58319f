// The transfer commands against internal-sftp: what arrives, the events
// the page gets, the failures and what they leave behind.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "test_files.h"
#include "transfer_test_support.h"

namespace corvane::testing {
namespace {

using Json = nlohmann::json;
using Events = std::vector<std::string>;
using namespace std::string_literals;

// Returns a copy of a with b's events appended; the relay case needs its download half's events
// followed by its upload half's.
Events concat(Events a, const Events& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every successful command's events end with exactly one final event for its direction, so
// expectations are built as the chunk events plus that one.
Events with_final(Events events, std::string_view direction) {
    events.push_back(final_event(direction));
    return events;
}

// Each size goes up, back down and through a relay, and is checked by hash each time. The sizes
// straddle one chunk: by the rounding in make_example_tree, 32768 bytes give one event and 32769
// give two.
TEST(SftpTransfers, SingleFilesArriveWholeWithAnEventPerChunk) {
    TransferWorld w;
    // A second terminal on the same server serves as the relay's destination. The check after the
    // loop shows that it never receives progress events itself.
    const auto other = terminal(w.world, w.sshd);
    // The last one is larger than the receive window, twice over.
    for (const std::uint64_t size : {0ull, 1ull, 32768ull, 32769ull, 33554437ull}) {
        const std::string name = "f" + std::to_string(size);
        const auto source = w.local.path() / name;
        // The returned hash of the random content is what each copy is compared against.
        const auto sha = write_random_file(source, size);

        EXPECT_EQ(w.run("sftp_upload", w.upload(source, w.remote.at(name))),
                  with_final(chunk_events("upload", size), "upload"))
            << size;
        EXPECT_EQ(sha256_of_file(w.remote.at(name)), sha) << size;

        const auto back = w.local.path() / (name + ".back");
        EXPECT_EQ(w.run("sftp_download", w.download(w.remote.at(name), back)),
                  with_final(chunk_events("download", size), "download"))
            << size;
        EXPECT_EQ(sha256_of_file(back), sha) << size;

        // Downloaded, then uploaded from the start again, all under the
        // source session's id.
        const Json relay =
            relay_args(w.session, w.remote.at(name), other, w.remote.at(name + ".relayed"));
        // A relay downloads the whole file and then uploads it again, so each size yields two runs
        // of chunk events and a single final "relay" event.
        EXPECT_EQ(
            w.run("sftp_relay_copy", relay),
            with_final(concat(chunk_events("relay", size), chunk_events("relay", size)), "relay"))
            << size;
        EXPECT_EQ(sha256_of_file(w.remote.at(name + ".relayed")), sha) << size;
    }
    // All relay events were reported under w.session, so the destination terminal's event list
    // stays empty.
    EXPECT_TRUE(w.page.progress(other).empty());
}

// The worked example (a.txt, d1/x, d2/y, d2/e/z) with empty folders, dot
// files, a link to a file and a name that is not UTF-8. Gives the sum of
// the listed sizes (a link's own) and the events its files give.
struct ExampleTree {
    // Sum of the sizes a listing reports: regular files' byte counts plus the link's own length.
    std::uint64_t listed = 0;
    // Number of progress events the files' content should produce, at one per 32768-byte chunk,
    // rounded up.
    std::uint64_t events = 0;
};

// Builds the same tree wherever it is called, so that a local copy and a remote copy compare line
// for line.
ExampleTree make_example_tree(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    // The empty string creates root itself. "d2/e/void" and "empty" stay empty and add nothing to
    // either sum.
    for (const char* dir : {"", "d1", "d2", "d2/e", "d2/e/void", "empty", ".dotdir"}) {
        fs::create_directories(root / dir);
    }
    ExampleTree tree;
    const std::pair<const char*, std::size_t> files[] = {
        {"a.txt", 40000}, {"d1/x", 1},           {"d2/y", 70000},  {"d2/e/z", 0},
        {".hidden", 5},   {".dotdir/in", 32768}, {"caf\xe9", 100},
    };
    for (const auto& [name, size] : files) {
        write_random_file(root / name, size);
        tree.listed += size;
        // For example, 40000→2, 1→1, 70000→3, 0→0, 5→1, 32768→1, 100→1, giving 9 events. The link
        // adds 2 more, for 11. The listed sum is 142874 + 5 = 142879.
        tree.events += (size + 32767) / 32768;
    }
    fs::create_symlink("a.txt", root / "link");
    tree.listed += 5;  // the link's own size: its target's name
    tree.events += 2;  // its content: a.txt's
    return tree;
}

// halves scales the expected count for transfers that move the content more than once. Every event
// before the final one must carry the tree's listed total, a nonzero transferred count, done false
// and a null error.
void expect_tree_events(const Events& events, std::string_view direction, const ExampleTree& tree,
                        int halves = 1) {
    // The ASSERT stops the helper before back() could be called on an empty vector.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), final_event(direction));
    // One event per chunk per half, plus the single final event.
    EXPECT_EQ(events.size(), tree.events * halves + 1);
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        const auto j = Json::parse(events[i]);
        EXPECT_EQ(j.at("total").get<std::uint64_t>(), tree.listed) << events[i];
        EXPECT_GT(j.at("transferred").get<std::uint64_t>(), 0u) << events[i];
        EXPECT_FALSE(j.at("done").get<bool>());
        EXPECT_TRUE(j.at("error").is_null());
    }
}

TEST(SftpTransfers, TreesArriveWithTheirShapeAndContent) {
    TransferWorld w;
    const auto other = terminal(w.world, w.sshd);
    const auto local_tree = make_example_tree(w.local.path() / "src");
    const auto remote_tree = make_example_tree(w.remote.at("src"));
    const auto expected = tree_lines(w.local.path() / "src");
    // The remote copy must have the same number of entries before either tree is used as the
    // expected shape.
    ASSERT_EQ(tree_lines(w.remote.at("src")).size(), expected.size());

    ASSERT_NO_FATAL_FAILURE(expect_tree_events(
        w.run("sftp_upload", w.upload(w.local.path() / "src", w.remote.at("up"), true)), "upload",
        local_tree));
    EXPECT_EQ(tree_lines(w.remote.at("up")), expected);

    ASSERT_NO_FATAL_FAILURE(expect_tree_events(
        w.run("sftp_download", w.download(w.remote.at("src"), w.local.path() / "down", true)),
        "download", remote_tree));
    EXPECT_EQ(tree_lines(w.local.path() / "down"), expected);

    // A relay is checked both to a different session and back into the source session itself.
    for (const auto destination : {other, w.session}) {
        const auto target = w.remote.at("relayed-" + std::to_string(destination));
        const Json relay = relay_args(w.session, w.remote.at("src"), destination, target, true);
        const auto events = w.run("sftp_relay_copy", relay);
        // The upload half counts the staged copies: the link is a file there.
        ExampleTree staged = remote_tree;
        // The upload half sends a.txt's content in place of the link: 142879 - 5 + 40000 = 182874.
        staged.listed = remote_tree.listed - 5 + 40000;
        // There are 11 events for the download half, 11 for the upload half and one final event,
        // giving 23.
        ASSERT_EQ(events.size(), remote_tree.events * 2 + 1);
        // Only the upload half plus the final event is checked, because its total differs from the
        // download half's.
        ASSERT_NO_FATAL_FAILURE(expect_tree_events(
            Events(events.begin() + static_cast<std::ptrdiff_t>(remote_tree.events), events.end()),
            "relay", staged));
        EXPECT_EQ(tree_lines(target), expected) << destination;
    }
}

TEST(SftpTransfers, TwoDownloadsOnOneSessionEachEndWithTheirOwnFinalEvent) {
    TransferWorld w;
    make_example_tree(w.remote.at("src"));
    // 8u << 20 is 8388608 bytes, large enough to still be running while the tree downloads.
    const auto big = write_random_file(w.remote.at("big"), 8u << 20);
    AnswerBox box;
    // dispatch puts the answer in box without waiting for the transfer. Both commands share
    // w.session.
    w.world.dispatch("sftp_download", w.download(w.remote.at("src"), w.local.path() / "t", true),
                     box);
    w.world.dispatch("sftp_download", w.download(w.remote.at("big"), w.local.path() / "big"), box);
    // Both answers are "ok null" as soon as the transfers start. Their completion is observed
    // separately through final events.
    ASSERT_TRUE(box.wait(2));
    for (const auto& a : box.answers()) EXPECT_EQ(a.text(), "ok null");
    ASSERT_TRUE(w.wait_for_finals(w.session, 2));
    // Each download emits its own final event; neither is merged into the other or lost.
    EXPECT_EQ(finals(w.page.progress(w.session)),
              (Events{final_event("download"), final_event("download")}));
    EXPECT_EQ(tree_lines(w.local.path() / "t"), tree_lines(w.remote.at("src")));
    EXPECT_EQ(sha256_of_file(w.local.path() / "big"), big);
}

// Downloads started together on one connection (as the SFTP view starts a
// selection's) share its one SFTP session, so servers that allow few session
// channels serve them all (MaxSessions: a default sshd allows ten, some
// servers one); a later round finds the same session open and asks for no
// channel. Every copy arrives whole.
struct AtOnceCase {
    const char* name;
    // Passed to the server as its limit on session channels per connection.
    unsigned max_sessions;
    bool terminal;  // else a file session: no shell channel
    int downloads;
};

// gtest uses this to print the case name instead of raw bytes in failure output.
void PrintTo(const AtOnceCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadsAtOnce : public ::testing::TestWithParam<AtOnceCase> {};

TEST_P(DownloadsAtOnce, ShareOneSessionWithinTheServersLimitAndAllArriveWhole) {
    const auto& c = GetParam();
    TransferWorld w({.max_sessions = c.max_sessions});
    // A file session's events reach the page only once the page listens on that session's progress
    // channel name.
    const auto id = c.terminal ? w.session : open_file_session(w.world, w.sshd);
    if (!c.terminal) w.page.listen("sftp-progress:" + std::to_string(id));
    // Every session channel asked for, granted or refused, and the SFTP
    // sessions granted; the world's terminal is one (on a connection of its
    // own for a file session).
    const auto asked = [&] { return w.sshd.log_count("ctype session"); };
    const auto sftp = [&] { return w.sshd.log_count("Starting session: subsystem 'sftp'"); };

    const auto round = [&](int r) {
        std::vector<std::string> shas;
        for (int i = 0; i < c.downloads; ++i) {
            // Sizes differ per file and per round. For example, r = 1 and i = 2 gives 1048576 +
            // 4099·3 = 1060873, so round 1 rewrites every file with new content.
            shas.push_back(write_random_file(w.remote.at("f" + std::to_string(i)),
                                             (1u << 20) + 4099u * static_cast<unsigned>(i + r)));
        }
        AnswerBox box;
        for (int i = 0; i < c.downloads; ++i) {
            const auto name = "f" + std::to_string(i);
            auto args = w.download(w.remote.at(name), w.local.path() / name);
            args["sessionId"] = id;
            w.world.dispatch("sftp_download", args, box);
        }
        ASSERT_TRUE(box.wait(c.downloads));
        for (const auto& a : box.answers()) EXPECT_EQ(a.text(), "ok null");
        // Final events accumulate on the session across rounds. With twelve downloads, round 1
        // expects 24.
        const auto ended = static_cast<std::size_t>(c.downloads * (r + 1));
        // Only stops a hang: thirty at once in the sanitizer build beside a
        // full suite take half a minute and more.
        ASSERT_TRUE(w.wait_for_finals(id, ended, 300s));
        EXPECT_EQ(finals(w.page.progress(id)), Events(ended, final_event("download")));
        for (int i = 0; i < c.downloads; ++i) {
            EXPECT_EQ(sha256_of_file(w.local.path() / ("f" + std::to_string(i))), shas[i]) << i;
        }
        // A count that is still 1 after round 1 shows that the second round reused the SFTP
        // session it found open. Two channels in total means the terminal plus that session.
        EXPECT_EQ(sftp(), 1u) << w.sshd.log();
        EXPECT_EQ(asked(), 2u) << w.sshd.log();
    };
    // round(1) runs only if round(0) raised no fatal failure, since it relies on the session round
    // 0 left open.
    ASSERT_NO_FATAL_FAILURE(round(0));
    ASSERT_NO_FATAL_FAILURE(round(1));
}

// The test names come from each case's name field, through the lambda.
INSTANTIATE_TEST_SUITE_P(Selections, DownloadsAtOnce,
                         ::testing::Values(AtOnceCase{"terminal_12", 10, true, 12},
                                           AtOnceCase{"terminal_30", 10, true, 30},
                                           AtOnceCase{"one_session_allowed", 1, false, 6},
                                           AtOnceCase{"two_sessions_and_a_terminal", 2, true, 6}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// --- failures ---

TEST(SftpTransfers, FailuresEndWithOneFinalEventAndTheirText) {
    TransferWorld w;
    w.remote.file("file", "data");
    w.remote.dir("dir");
    const auto folder = w.local.path() / "folder";
    std::filesystem::create_directories(folder / "sub");
    std::ofstream(folder / "sub" / "a") << "a";
    // A named pipe is not a regular file: uploading the folder as a tree must fail on it, by its
    // own path.
    ASSERT_EQ(::mkfifo((folder / "sub" / "pipe").c_str(), 0644), 0);
    // An existing local folder used as a download target. It must still be empty after the case
    // fails.
    std::filesystem::create_directories(w.local.path() / "existing");
    const std::string missing = w.remote.at("missing");
    const struct {
        std::string command;
        Json args;
        std::string error;
    } cases[] = {
        {"sftp_download", w.download(missing, w.local.path() / "m"),
         "sftp error: No such file: No such file"},
        // internal-sftp answers OPENDIR on a file as if it were missing.
        {"sftp_download", w.download(w.remote.at("file"), w.local.path() / "m", true),
         "sftp error: No such file: No such file"},
        {"sftp_upload", w.upload(folder, w.remote.at("up"), false),
         "io error: not a regular file: " + folder.string()},
        {"sftp_upload", w.upload(folder, w.remote.at("up"), true),
         "io error: not a regular file: " + (folder / "sub" / "pipe").string()},
        {"sftp_download", w.download(w.remote.at("file"), w.local.path() / "no" / "f"),
         "io error: No such file or directory (os error 2)"},
        {"sftp_download", w.download(w.remote.at("file"), w.local.path() / "existing"),
         "io error: Is a directory (os error 21)"},
        {"sftp_download", w.download(w.remote.at("file"), w.local.path().string() + "/n\0x"s),
         "io error: path holds a NUL byte"},
        {"sftp_upload", w.upload(w.local.path().string() + "/n\0x"s, w.remote.at("up")),
         "io error: path holds a NUL byte"},
        {"sftp_upload", w.upload(folder / "sub" / "a", w.remote.at("dir")),
         "sftp error: Failure: Failure"},
    };
    // Each failure produces exactly one final event carrying the error text. substr(5) drops
    // "sftp_" to get the direction.
    for (const auto& c : cases) {
        EXPECT_EQ(w.run(c.command, c.args), (Events{final_event(c.command.substr(5), c.error)}))
            << c.args.dump();
    }
    // Nothing was sent, nothing was made.
    EXPECT_FALSE(std::filesystem::exists(w.remote.at("up")));
    EXPECT_FALSE(std::filesystem::exists(w.local.path() / "m"));
    // A path cut at the NUL byte would have been ".../n", so its absence shows that nothing was
    // created before the check.
    EXPECT_FALSE(std::filesystem::exists(w.local.path() / "n"));
    EXPECT_TRUE(std::filesystem::is_empty(w.local.path() / "existing"));
}

// A tree downloaded into a target holding linked folders (the target
// itself, a folder below it) never writes through them: that folder fails
// with its text, the link and what it leads to stay as they were, and
// nothing is written outside the target.
TEST(SftpTransfers, ADownloadNeverWritesThroughALinkedFolder) {
    namespace fs = std::filesystem;
    TransferWorld w;
    w.remote.dir("src");
    w.remote.dir("src/sub");
    w.remote.file("src/a", "a");
    w.remote.file("src/sub/b", "b");
    const auto outside = w.local.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "kept") << "kept";
    const auto into = w.local.path() / "into";
    fs::create_directories(into);
    // Remote "src/sub" meets a local "sub" that links outside the target.
    fs::create_directory_symlink(outside, into / "sub");
    // Here the download target itself is a link to outside.
    fs::create_directory_symlink(outside, w.local.path() / "linked");
    const struct {
        fs::path target, link;
    } cases[] = {
        {w.local.path() / "linked", w.local.path() / "linked"},
        {into, into / "sub"},
    };
    for (const auto& c : cases) {
        // The error names the link that was met, whether it is the target or a folder below it.
        EXPECT_EQ(w.run("sftp_download", w.download(w.remote.at("src"), c.target, true)),
                  (Events{final_event("download", "io error: not a folder: " + c.link.string())}));
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_EQ(fs::read_symlink(c.link), outside);
    }
    // "kept" is the only entry outside, so nothing was written through either link.
    EXPECT_EQ(tree_lines(outside).size(), 1u);
    std::ifstream kept(outside / "kept");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
    // The failure leaves none of the tree's files in into either.
    EXPECT_FALSE(fs::exists(into / "a"));
}

TEST(SftpTransfers, FailuresOfTheCommandItselfEmitNothing) {
    TransferWorld w;
    TempDir tmp;
    // Staging files go under tmp while staging_in is alive; the last check shows that none were
    // made.
    TempDirVariable staging_in(tmp.path());
    w.remote.file("file", "data");
    const Json cases[] = {
        transfer_args(999, "/x", "/tmp/x"),
        transfer_args(999, "/tmp/x", "/x"),
        relay_args(999, w.remote.at("file"), w.session, "/x"),
        relay_args(w.session, w.remote.at("file"), 999, "/x"),
    };
    const char* commands[] = {"sftp_download", "sftp_upload", "sftp_relay_copy", "sftp_relay_copy"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // call answers synchronously. An unknown session id fails before any transfer starts.
        EXPECT_EQ(w.world.call(commands[i], cases[i]).text(), R"(err "session not found: 999")");
    }
    // Waits so that any stray event would have time to reach the page before the emptiness check.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(w.page.progress(w.session).empty());
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// --- modes ---

mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    return st.st_mode & 07777;
}

TEST(SftpTransfers, ModesCarryTheRemoteBitsWithTheOwnersAdded) {
    ::umask(022);
    TransferWorld w;
    w.remote.file("m600", "a", 0600);
    w.remote.file("m755", "b", 0755);
    w.remote.file("m4755", "c", 04755);
    w.remote.dir("tree");
    w.remote.file("tree/secret", "s", 0600);
    w.remote.link("tree/link", "secret");
    w.remote.dir("tree/sub", 0705);
    w.remote.dir("tree/shut", 0550);
    // The expected mode for m4755 is 0755: the setuid bit does not arrive.
    for (const auto& [name, mode] : {std::pair{"m600", 0600}, {"m755", 0755}, {"m4755", 0755}}) {
        const auto target = w.local.path() / name;
        EXPECT_EQ(w.run("sftp_download", w.download(w.remote.at(name), target)).back(),
                  final_event("download"));
        EXPECT_EQ(mode_of(target), static_cast<mode_t>(mode)) << name;
    }
    const auto tree = w.local.path() / "tree";
    EXPECT_EQ(w.run("sftp_download", w.download(w.remote.at("tree"), tree, true)).back(),
              final_event("download"));
    // The link arrives as a file with its target's bits.
    EXPECT_EQ(mode_of(tree / "link"), 0600u);
    EXPECT_EQ(mode_of(tree / "sub"), 0705u);
    // 0550 arrives as 0750: the owner's write bit is added, and the other bits stay as sent.
    EXPECT_EQ(mode_of(tree / "shut"), 0750u);

    // Up: a new file gets the local bits, an existing one keeps its own.
    const auto secret = w.local.path() / "secret";
    write_random_file(secret, 10);
    std::filesystem::permissions(
        secret, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto folder = w.local.path() / "private";
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    std::ofstream(folder / "inside") << "x";
    w.remote.file("kept", "old", 0644);
    EXPECT_EQ(w.run("sftp_upload", w.upload(secret, w.remote.at("secret"))).back(),
              final_event("upload"));
    EXPECT_EQ(w.run("sftp_upload", w.upload(folder, w.remote.at("private"), true)).back(),
              final_event("upload"));
    EXPECT_EQ(w.run("sftp_upload", w.upload(secret, w.remote.at("kept"))).back(),
              final_event("upload"));
    EXPECT_EQ(mode_of(w.remote.at("secret")), 0600u);
    EXPECT_EQ(mode_of(w.remote.at("private")), 0700u);
    // The existing remote file keeps 0644 even though the source is 0600, while its content is
    // replaced, as the next check shows.
    EXPECT_EQ(mode_of(w.remote.at("kept")), 0644u);
    EXPECT_EQ(sha256_of_file(w.remote.at("kept")), sha256_of_file(secret));
}

}  // namespace
}  // namespace corvane::testing
