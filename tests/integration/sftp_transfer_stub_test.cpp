// The transfer commands against the tests' own SFTP server: the requests
// they send, in order, and what they make of replies OpenSSH never sends.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "test_files.h"
#include "transfer_test_support.h"
#include "util/text_util.h"

namespace corvane::testing {
namespace {

using Json = nlohmann::json;
using Events = std::vector<std::string>;
using Lines = std::vector<std::string>;

// A world whose sshd runs the tests' server with `scenario`.
struct Stub {
    explicit Stub(Json given) : scenario(std::move(given)), w({.sftp = scenario.command()}) {}

    // The requests after INIT whose type is one of `types`.
    Lines requests(std::initializer_list<std::string_view> types) const {
        Lines out;
        for (const auto& r : scenario.requests()) {
            for (auto t : types) {
                if (r.starts_with(std::string(t) + " ")) out.push_back(r);
            }
        }
        return out;
    }

    SftpScenario scenario;
    TransferWorld w;
};

TEST(SftpTransferStub, NamesThatAreNoPlainNamesStopADownloadBeforeAnythingIsMade) {
    const std::string names[] = {"../x", "a/b", "", std::string("a\0b", 3)};
    for (const auto& name : names) {
        Stub stub(
            Json{{"tree",
                  {scenario_dir("/d"),
                   scenario_file("/d/ok", "1"),
                   scenario_dir("/d/sub"),
                   {{"path", "/d/sub/n"}, {"type", "file"}, {"data", "x"}, {"name", name}}}}});
        const auto target = stub.w.local.path() / "t";
        EXPECT_EQ(stub.w.run("sftp_download", stub.w.download("/d", target, true)),
                  (Events{final_event("download", "sftp error: refused file name from server: " +
                                                      text::json_quote(name))}));
        EXPECT_FALSE(std::filesystem::exists(target));
        EXPECT_TRUE(std::filesystem::is_empty(stub.w.local.path()));
    }
}

TEST(SftpTransferStub, ATreeDeeperThanLocalPathsReachStopsInItsWalk) {
    Json tree = Json::array({scenario_dir("/d")});
    std::string path = "/d";
    for (int level = 0; level < 20; ++level) {
        path += "/" + std::string(250, 'a' + level);
        tree.push_back(scenario_dir(path));
    }
    Stub stub(Json{{"tree", tree}});
    const auto target = stub.w.local.path() / "t";
    EXPECT_EQ(stub.w.run("sftp_download", stub.w.download("/d", target, true)),
              (Events{final_event("download", "io error: File name too long (os error 36)")}));
    EXPECT_FALSE(std::filesystem::exists(target));
}

// The offsets of "WRITE PATH OFFSET LENGTH" lines, in the order the server
// got them.
std::vector<std::uint64_t> write_offsets(const Lines& writes) {
    std::vector<std::uint64_t> out;
    for (const auto& w : writes) {
        std::istringstream line(w);
        std::string type, path;
        std::uint64_t offset = 0;
        line >> type >> path >> offset;
        out.push_back(offset);
    }
    return out;
}

// The WRITEs leave in file order (the chunks read ahead and those freed by
// answers are sent from two threads), so the third is the third chunk.
TEST(SftpTransferStub, RefusedWritesSyncsAndClosesEndTheUpload) {
    const Json fsync = Json::array({{"fsync@openssh.com", "1"}});
    const struct {
        Json scenario;
        std::size_t chunks;  // progress events before the end
        std::string error;
    } cases[] = {
        {{{"faults",
           {scenario_fault("WRITE", {{"nth", 3}, {"status", 4}, {"message", "disk full"}})}}},
         2,
         "io error: Failure: disk full"},
        {{{"extensions", fsync},
          {"faults", {scenario_fault("EXTENDED", {{"status", 4}, {"message", "no sync"}})}}},
         5,
         "sftp error: Failure: no sync"},
        {{{"faults", {scenario_fault("CLOSE", {{"status", 4}, {"message", "close failed"}})}}},
         5,
         "sftp error: Failure: close failed"},
    };
    for (const auto& c : cases) {
        Stub stub(c.scenario);
        const auto source = stub.w.local.path() / "f";
        write_random_file(source, 5 * 32768);
        auto expected = chunk_events("upload", c.chunks * 32768, 5 * 32768);
        expected.push_back(final_event("upload", c.error));
        EXPECT_EQ(stub.w.run("sftp_upload", stub.w.upload(source, "/f")), expected)
            << c.scenario.dump();
        const auto offsets = write_offsets(stub.requests({"WRITE"}));
        EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end())) << c.scenario.dump();
        // The handle is closed whatever failed (a CLOSE after a failure
        // is not waited for).
        EXPECT_TRUE(stub.scenario.wait_for("CLOSE /f")) << c.scenario.dump();
        EXPECT_EQ(stub.requests({"CLOSE"}), Lines{"CLOSE /f"}) << c.scenario.dump();
    }
}

// The source changes while its first WRITE is held at the server, so the
// upload has read at most its window (2 MiB) of the 16 MiB: a source cut
// short, grown or written over with its size kept fails, as it was read as
// no one version of it. A source whose size is only nominal (a file of
// /sys or /proc) is sent with the bytes it holds.
TEST(SftpTransferStub, AnUploadFailsWhenItsSourceChangesAndSendsWhatANominalSizeHolds) {
    constexpr std::uintmax_t kSize = 16u << 20;
    using Change = void (*)(const std::filesystem::path&);
    const struct {
        std::string what;
        std::filesystem::path nominal;  // empty: a random file of kSize that changes
        Change change;
    } cases[] = {
        {"shrinks", {}, [](const auto& f) { std::filesystem::resize_file(f, 1u << 20); }},
        {"grows",
         {},
         [](const auto& f) { std::ofstream(f, std::ios::app) << std::string(1u << 20, 'g'); }},
        {"written over",
         {},
         [](const auto& f) {
             std::fstream(f, std::ios::in | std::ios::out) << "over";
             std::filesystem::last_write_time(
                 f, std::filesystem::last_write_time(f) + std::chrono::seconds(5));
         }},
        {"a size of 4096 for 18 bytes", "/sys/class/net/lo/address", nullptr},
        {"a size of 0 for its bytes", "/proc/version", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.nominal.empty()) {
            Stub stub(Json::object());
            const auto events = stub.w.run("sftp_upload", stub.w.upload(c.nominal, "/f"));
            const std::string content = read_file(c.nominal);
            ASSERT_FALSE(content.empty());
            EXPECT_EQ(events, (Events{progress_event("upload", content.size(),
                                                     std::filesystem::file_size(c.nominal)),
                                      final_event("upload")}));
            const auto back = stub.w.local.path() / "back";
            EXPECT_EQ(stub.w.run("sftp_download", stub.w.download("/f", back)).back(),
                      final_event("download"));
            EXPECT_EQ(read_file(back), content);
            continue;
        }
        Stub stub(Json{{"faults", {scenario_fault("WRITE", {{"nth", 1}, {"delay_ms", 3000}})}}});
        const auto source = stub.w.local.path() / "f";
        write_random_file(source, kSize);
        EXPECT_EQ(stub.w.world.call("sftp_upload", stub.w.upload(source, "/f")).text(), "ok null");
        ASSERT_TRUE(stub.scenario.wait_for("WRITE /f 0 32768"));
        c.change(source);
        ASSERT_TRUE(stub.w.wait_for_finals(stub.w.session, 1));
        EXPECT_EQ(
            stub.w.page.progress(stub.w.session).back(),
            final_event("upload", "io error: file changed while it was read: " + source.string()));
        const auto offsets = write_offsets(stub.requests({"WRITE"}));
        EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));
    }
}

TEST(SftpTransferStub, AnUploadOpensWithTheLocalModeAndSyncsBeforeItCloses) {
    Stub stub(Json{{"extensions", Json::array({{"fsync@openssh.com", "1"}})}});
    const auto source = stub.w.local.path() / "f";
    write_random_file(source, 40000);
    std::filesystem::permissions(
        source, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(stub.w.run("sftp_upload", stub.w.upload(source, "/f")).back(), final_event("upload"));
    // pflags 0x1A, the permissions flag, 0600.
    EXPECT_EQ(stub.requests({"OPEN", "WRITE", "EXTENDED", "CLOSE"}),
              (Lines{"OPEN /f 26 4 384", "WRITE /f 0 32768", "WRITE /f 32768 7232",
                     "EXTENDED fsync@openssh.com /f", "CLOSE /f"}));
}

// An upload reads its first chunks while its OPEN is held at the server:
// they leave on the OPEN's answer, a file beyond the window included; a
// refused OPEN sends nothing more; a local read that fails meanwhile sends
// no WRITE and closes the handle once it comes.
TEST(SftpTransferStub, AnUploadReadsAheadOfItsOpensAnswer) {
    const std::string proc_mem = "/proc/self/mem";  // a regular file whose first read fails
    const struct {
        std::uint64_t size;  // of a random source; 0: proc_mem
        Json open_fault;
        std::string error;  // of the final event; empty: success
        Lines requests;     // OPEN and CLOSE
    } cases[] = {
        {5 * 32768 + 100, {{"delay_ms", 300}}, "", {"OPEN /f 26 4 384", "CLOSE /f"}},
        {3u << 20, {{"delay_ms", 300}}, "", {"OPEN /f 26 4 384", "CLOSE /f"}},
        {5 * 32768,
         {{"delay_ms", 300}, {"status", 3}, {"message", "no"}},
         "sftp error: Permission denied: no",
         {"OPEN /f 26 4 384"}},
        {0,
         {{"delay_ms", 300}},
         "io error: Input/output error (os error 5)",
         {"OPEN /f 26 4 384", "CLOSE /f"}},
    };
    for (const auto& c : cases) {
        Stub stub(Json{{"faults", {scenario_fault("OPEN", c.open_fault)}}});
        std::filesystem::path source = proc_mem;
        if (c.size > 0) {
            source = stub.w.local.path() / "f";
            write_random_file(source, c.size);
            std::filesystem::permissions(
                source, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
        const auto events = stub.w.run("sftp_upload", stub.w.upload(source, "/f"));
        if (!c.error.empty()) {
            EXPECT_EQ(events, (Events{final_event("upload", c.error)})) << c.size;
            if (c.requests.size() > 1) {
                EXPECT_TRUE(stub.scenario.wait_for("CLOSE /f"));
            }
            EXPECT_EQ(stub.requests({"OPEN", "CLOSE"}), c.requests) << c.size;
            EXPECT_TRUE(stub.requests({"WRITE"}).empty()) << c.size;
            continue;
        }
        auto expected = chunk_events("upload", c.size);
        expected.push_back(final_event("upload"));
        EXPECT_EQ(events, expected) << c.size;
        EXPECT_EQ(stub.requests({"OPEN", "CLOSE"}), c.requests) << c.size;
        EXPECT_EQ(stub.requests({"WRITE"}).size(), (c.size + 32767) / 32768) << c.size;
        const auto back = stub.w.local.path() / "back";
        EXPECT_EQ(stub.w.run("sftp_download", stub.w.download("/f", back)).back(),
                  final_event("download"));
        EXPECT_EQ(sha256_of_file(back), sha256_of_file(source)) << c.size;
    }
}

// A server that works may answer late: an upload's file sync and a tree's
// READDIR answered after more than ten seconds end well. One that never
// answers fails with "Timeout" within the reply limit (shortened here from
// its five minutes), and the connection's next use starts a session of its
// own.
TEST(SftpTransferStub, ASlowServerIsWaitedForAndAStuckOneTimesOut) {
    const Json fsync = Json::array({{"fsync@openssh.com", "1"}});
    const struct {
        bool down;
        Json fault;
        std::optional<std::chrono::milliseconds> limit;
        std::string error;  // of the final event; empty: success
    } cases[] = {
        {false, scenario_fault("EXTENDED", {{"delay_ms", 15000}}), std::nullopt, ""},
        {true, scenario_fault("READDIR", {{"nth", 1}, {"delay_ms", 15000}}), std::nullopt, ""},
        {false, scenario_fault("EXTENDED", {{"silence", true}}), 3s, "sftp error: Timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        Stub stub(Json{{"tree", {scenario_dir("/d"), scenario_file("/d/f", "abc")}},
                       {"extensions", fsync},
                       {"faults", {c.fault}}});
        if (c.limit) stub.w.world.state->sftp.reply_limit = *c.limit;
        const auto source = stub.w.local.path() / "f";
        write_random_file(source, 40000);
        const auto events = c.down
                                ? stub.w.run("sftp_download",
                                             stub.w.download("/d", stub.w.local.path() / "d", true))
                                : stub.w.run("sftp_upload", stub.w.upload(source, "/f"));
        ASSERT_FALSE(events.empty());
        const char* direction = c.down ? "download" : "upload";
        if (c.error.empty()) {
            EXPECT_EQ(events.back(), final_event(direction));
            continue;
        }
        EXPECT_EQ(events.back(), final_event(direction, c.error));
        EXPECT_TRUE(stub.w.world.call("sftp_list", session_path(stub.w.session, "/d")).ok);
        const auto processes = stub.scenario.requests_by_process();
        ASSERT_EQ(processes.size(), 2u);
        EXPECT_EQ(processes[1].back(), "CLOSE /d");
    }
}

// A large file's local file is made before its first READ; a small one's
// once its bytes are in (one hand-over to the disk's thread): either way
// the folder stays as it was and nothing is reported but the failure.
TEST(SftpTransferStub, ADownloadOntoAFolderFailsAndLeavesItAsItWas) {
    const struct {
        std::size_t size;
        bool read;  // the READs went out before the failure
    } cases[] = {{3u << 20, false}, {100000, true}};
    for (const auto& c : cases) {
        Stub stub(Json{{"tree", {scenario_file("/f", std::string(c.size, 'x'))}}});
        const auto target = stub.w.local.path() / "t";
        std::filesystem::create_directory(target);
        EXPECT_EQ(stub.w.run("sftp_download", stub.w.download("/f", target)),
                  (Events{final_event("download", "io error: Is a directory (os error 21)")}))
            << c.size;
        EXPECT_TRUE(stub.scenario.wait_for("CLOSE /f")) << c.size;  // not waited for
        // One STAT serves the reports' total and the local file's mode.
        EXPECT_EQ(stub.requests({"STAT", "OPEN", "CLOSE"}),
                  (Lines{"STAT /f", "OPEN /f 1", "CLOSE /f"}))
            << c.size;
        EXPECT_EQ(stub.requests({"READ"}).empty(), !c.read) << c.size;
        EXPECT_TRUE(std::filesystem::is_empty(target)) << c.size;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(stub.w.local.path()), {}), 1)
            << c.size;
    }
}

// The STAT's type bits decide, before any OPEN; a mode that tells no type
// is taken for a file, as servers that send only access bits mean one.
TEST(SftpTransferStub, OnlyWhatTheStatCallsAFileIsOpened) {
    const struct {
        std::uint32_t mode;
        bool opened;
    } cases[] = {
        {0100644, true},  {0644, true},     {0020666, false},
        {0010644, false}, {0060600, false}, {0140755, false},
    };
    for (const auto& c : cases) {
        Stub stub(Json{{"tree",
                        {{{"path", "/f"},
                          {"type", "file"},
                          {"data", "abc"},
                          {"attrs", {{"size", 3}, {"permissions", c.mode}}}}}}});
        const auto target = stub.w.local.path() / "f";
        const auto events = stub.w.run("sftp_download", stub.w.download("/f", target));
        if (c.opened) {
            EXPECT_EQ(events.back(), final_event("download")) << c.mode;
            EXPECT_EQ(read_file(target), "abc") << c.mode;
        } else {
            EXPECT_EQ(events, (Events{final_event("download", "io error: not a regular file: /f")}))
                << c.mode;
            EXPECT_EQ(stub.requests({"STAT", "OPEN"}), Lines{"STAT /f"}) << c.mode;
            EXPECT_FALSE(std::filesystem::exists(target)) << c.mode;
        }
    }
}

// In a tree, the listing's mode stands for the STAT where it names a
// regular file; a link, or a mode that tells no type, is STATed (links
// followed) before its OPEN, as a file on its own is.
TEST(SftpTransferStub, ATreeStatsWhatItsListingDoesNotCallARegularFile) {
    const auto file = [](const std::string& path, Json attrs) {
        return Json{{"path", path}, {"type", "file"}, {"data", "abc"}, {"attrs", std::move(attrs)}};
    };
    const struct {
        Json entry;
        bool stated;
    } cases[] = {
        {file("/R/regular", {{"size", 3}, {"permissions", 0100644}}), false},
        {file("/R/untyped", {{"size", 3}, {"permissions", 0644}}), true},
        {file("/R/bare", {{"size", 3}}), true},
        {Json{{"path", "/R/link"}, {"type", "link"}, {"target", "/R/regular"}}, true},
    };
    Json tree = Json::array({scenario_dir("/R")});
    Lines stated;
    for (const auto& c : cases) {
        tree.push_back(c.entry);
        if (c.stated) stated.push_back("STAT " + c.entry["path"].get<std::string>());
    }
    Stub stub(Json{{"tree", tree}});
    const auto target = stub.w.local.path() / "L";
    EXPECT_EQ(stub.w.run("sftp_download", stub.w.download("/R", target, true)).back(),
              final_event("download"));
    Lines seen = stub.requests({"STAT"});
    std::sort(seen.begin(), seen.end());
    std::sort(stated.begin(), stated.end());
    EXPECT_EQ(seen, stated);
    for (const auto& c : cases) {
        const std::string path = c.entry["path"];
        EXPECT_EQ(read_file(target / path.substr(3)), "abc") << path;
    }
}

TEST(SftpTransferStub, EachReadReplyWrittenIsOneEvent) {
    const std::string content(20000, 'q');
    Stub stub(Json{{"tree", {scenario_file("/f", content)}}, {"read_cap", 5000}});
    const auto target = stub.w.local.path() / "f";
    Events expected;
    for (std::uint64_t sent = 5000; sent <= 20000; sent += 5000) {
        expected.push_back(progress_event("download", sent, 20000));
    }
    expected.push_back(final_event("download"));
    EXPECT_EQ(stub.w.run("sftp_download", stub.w.download("/f", target)), expected);
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
}

// A download fails when bytes are missing inside what it read (the server
// calls the file ended at its third chunk, by an EOF status or by a DATA
// reply of no bytes, while the READs behind it still bring data) or when
// the file changed while it was read (its FSTAT after the last READ tells
// another size or time than its STAT); it fails leaving nothing behind. A
// file whose STAT tells a size it does not hold (as /sys and /proc files
// do) is downloaded with the bytes it holds.
TEST(SftpTransferStub, ADownloadFailsWhenTheFileChangesAndTakesWhatANominalSizeHolds) {
    constexpr std::size_t kSize = 5 * 32768;
    const std::string mac = "00:00:00:00:00:00\n";
    const std::string proc(5000, 'p');
    const auto nominal = [](const std::string& data, std::uint64_t size) {
        return Json{{"path", "/f"},
                    {"type", "file"},
                    {"data", data},
                    {"attrs", {{"size", size}, {"permissions", 0100444}}}};
    };
    const Json whole = scenario_file("/f", std::string(kSize, 'x'));
    // 163,840 bytes, mtime 1,700,000,000 + 1.
    const std::string later =
        "00000009"
        "0000000000028000"
        "6553f100"
        "6553f101";
    const struct {
        std::string what;
        Json file;
        Json faults;
        std::optional<std::string> holds;  // what the download holds; none: it fails
    } cases[] = {
        {"a size of 4096 for 18 bytes", nominal(mac, 4096), Json::array(), mac},
        {"a size of 0 for 5000 bytes", nominal(proc, 0), Json::array(), proc},
        {"an EOF status inside the file", whole,
         Json::array(
             {scenario_fault("READ", {{"nth", 3}, {"status", 1}, {"message", "End of file"}})}),
         std::nullopt},
        {"no bytes inside the file", whole,
         Json::array({scenario_fault("READ", {{"nth", 3}, {"reply", 103}, {"body", "00000000"}})}),
         std::nullopt},
        {"shrinks while read", whole,
         Json::array({scenario_fault("READ", {{"nth", 2}, {"resize", 40000}})}), std::nullopt},
        {"grows while read", whole,
         Json::array({scenario_fault("READ", {{"nth", 2}, {"resize", 200000}})}), std::nullopt},
        {"another time at the end", whole,
         Json::array({scenario_fault("FSTAT", {{"reply", 105}, {"body", later}})}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stub stub(Json{{"tree", {c.file}}, {"faults", c.faults}});
        const auto target = stub.w.local.path() / "f";
        const auto events = stub.w.run("sftp_download", stub.w.download("/f", target));
        ASSERT_FALSE(events.empty());
        if (!c.holds) {
            EXPECT_EQ(events.back(),
                      final_event("download", "sftp error: file changed while it was read: /f"));
            EXPECT_TRUE(std::filesystem::is_empty(stub.w.local.path()));
            continue;
        }
        const std::uint64_t told = c.file["attrs"]["size"];
        EXPECT_EQ(events, (Events{progress_event("download", c.holds->size(), told),
                                  final_event("download")}));
        EXPECT_EQ(read_file(target), *c.holds);
    }
}

TEST(SftpTransferStub, TheWalksGoInTheWorkedExampleOrder) {
    Stub stub(
        Json{{"tree",
              {scenario_dir("/R"), scenario_file("/R/a.txt", "a"), scenario_dir("/R/d1"),
               scenario_file("/R/d1/x", "x"), scenario_dir("/R/d2"), scenario_file("/R/d2/y", "y"),
               scenario_dir("/R/d2/e"), scenario_file("/R/d2/e/z", "z")}}});
    const auto target = stub.w.local.path() / "L";
    EXPECT_EQ(stub.w.run("sftp_download", stub.w.download("/R", target, true)).back(),
              final_event("download"));
    EXPECT_EQ(stub.requests({"OPENDIR", "OPEN"}),
              (Lines{"OPENDIR /R", "OPENDIR /R/d2", "OPENDIR /R/d2/e", "OPENDIR /R/d1",
                     "OPEN /R/a.txt 1", "OPEN /R/d2/y 1", "OPEN /R/d2/e/z 1", "OPEN /R/d1/x 1"}));
    for (const char* f : {"a.txt", "d1/x", "d2/y", "d2/e/z"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(target / f)) << f;
    }

    // Up again: the walk takes each folder's entries in the order the
    // system lists them, the folders found last first.
    Lines dirs{"/U"};
    Lines files;
    std::vector<std::pair<std::filesystem::path, std::string>> stack{{target, "/U"}};
    while (!stack.empty()) {
        auto [local, remote] = stack.back();
        stack.pop_back();
        for (const auto& e : std::filesystem::directory_iterator(local)) {
            const auto r = remote + "/" + e.path().filename().string();
            if (e.is_directory()) {
                dirs.push_back(r);
                stack.emplace_back(e.path(), r);
            } else {
                files.push_back(r);
            }
        }
    }
    EXPECT_EQ(stub.w.run("sftp_upload", stub.w.upload(target, "/U", true)).back(),
              final_event("upload"));
    Lines made;
    Lines opened;
    for (const auto& r : stub.requests({"MKDIR", "OPEN"})) {
        const auto path = r.substr(r.find(' ') + 1, r.find(' ', r.find(' ') + 1) - r.find(' ') - 1);
        (r.starts_with("MKDIR") ? made : opened).push_back(path);
    }
    EXPECT_EQ(made, dirs);
    opened.erase(opened.begin(), opened.begin() + 4);  // the download's
    EXPECT_EQ(opened, files);
}

TEST(SftpTransferStub, FilesWithoutPermissionsDownloadAsTheOwnersAlone) {
    ::umask(022);
    Stub stub(
        Json{{"tree",
              {{{"path", "/f"}, {"type", "file"}, {"data", "abc"}, {"attrs", {{"size", 3}}}},
               scenario_dir("/d"),
               {{"path", "/d/g"}, {"type", "file"}, {"data", "g"}, {"attrs", {{"size", 1}}}}}}});
    const auto f = stub.w.local.path() / "f";
    const auto d = stub.w.local.path() / "d";
    EXPECT_EQ(stub.w.run("sftp_download", stub.w.download("/f", f)).back(),
              final_event("download"));
    EXPECT_EQ(stub.w.run("sftp_download", stub.w.download("/d", d, true)).back(),
              final_event("download"));
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((d / "g").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace corvane::testing
