// A tree's small files move several at once: against the tests' own SFTP
// server, what the page sees (events in order, one final event, the first
// failure) and what is left behind when a file fails or the connection
// goes midway.

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "test_files.h"
#include "transfer_test_support.h"
#include "util/unique_fd.h"

namespace corvane::testing {
namespace {

using Json = nlohmann::json;
using Events = std::vector<std::string>;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr int kTreeFolders = 3;
constexpr int kFilesEach = 20;
constexpr std::size_t kSmallSize = 1000;
constexpr std::size_t kLargeSize = 100000;  // moves alone

// "d1/f07" and the like, with content of its own; one large file.
std::map<std::string, std::string> example_files() {
    std::map<std::string, std::string> files;
    for (int d = 0; d < kTreeFolders; ++d) {
        for (int f = 0; f < kFilesEach; ++f) {
            const std::string name =
                "d" + std::to_string(d) + "/f" + (f < 10 ? "0" : "") + std::to_string(f);
            std::string data;
            while (data.size() < kSmallSize) data += name + ";";
            data.resize(kSmallSize);
            files[name] = data;
        }
    }
    files["d1/large"] = std::string(kLargeSize, 'L');
    return files;
}

std::uint64_t total_of(const std::map<std::string, std::string>& files) {
    std::uint64_t total = 0;
    for (const auto& [name, data] : files) total += data.size();
    return total;
}

Json remote_tree(const std::string& root, const std::map<std::string, std::string>& files) {
    Json tree = Json::array({scenario_dir(root)});
    for (int d = 0; d < kTreeFolders; ++d)
        tree.push_back(scenario_dir(root + "/d" + std::to_string(d)));
    for (const auto& [name, data] : files) tree.push_back(scenario_file(root + "/" + name, data));
    return tree;
}

void write_local_tree(const fs::path& root, const std::map<std::string, std::string>& files) {
    for (const auto& [name, data] : files) {
        fs::create_directories((root / name).parent_path());
        std::ofstream(root / name, std::ios::binary) << data;
    }
}

// Every regular file below `root` by its path from there: a hidden file
// left behind shows as a name of its own.
std::map<std::string, std::string> local_files(const fs::path& root) {
    std::map<std::string, std::string> found;
    if (!fs::exists(root)) return found;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) found[fs::relative(e.path(), root).string()] = read_file(e.path());
    }
    return found;
}

// The path of each request of `type` ("OPEN /R/d0/f00 1" gives "/R/d0/f00").
Lines paths_of(const Lines& requests, std::string_view type) {
    Lines paths;
    for (const auto& r : requests) {
        if (!r.starts_with(std::string(type) + " ")) continue;
        const auto from = type.size() + 1;
        paths.push_back(r.substr(from, r.find(' ', from) - from));
    }
    return paths;
}

struct TreeStub {
    explicit TreeStub(Json given) : scenario(std::move(given)), w({.sftp = scenario.command()}) {}
    SftpScenario scenario;
    TransferWorld w;
};

// The progress events before the final one: each adds one reply's or
// WRITE's bytes to the sum, never more than a chunk, all with the whole's
// total, the last at the whole.
void expect_running_sum(const Events& events, std::string_view direction, std::uint64_t total) {
    ASSERT_FALSE(events.empty());
    std::uint64_t before = 0;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        const Json e = Json::parse(events[i]);
        ASSERT_EQ(e["direction"], direction) << events[i];
        ASSERT_EQ(e["done"], false) << events[i];
        ASSERT_EQ(e["total"], total) << events[i];
        const std::uint64_t now = e["transferred"];
        ASSERT_GT(now, before) << i << ": " << events[i];
        ASSERT_LE(now - before, 32768u) << i << ": " << events[i];
        before = now;
    }
    EXPECT_EQ(before, total);
}

// Between a large file's OPEN and its CLOSE no other file is opened or
// read (a download's FSTAT of it after its READs aside), and every file
// opened before it is closed first.
void expect_large_alone(const Lines& requests, const std::string& large) {
    const auto open = std::find_if(requests.begin(), requests.end(), [&](const auto& r) {
        return r.starts_with("OPEN " + large + " ");
    });
    const auto close = std::find(requests.begin(), requests.end(), "CLOSE " + large);
    ASSERT_NE(open, requests.end());
    ASSERT_NE(close, requests.end());
    for (auto r = open + 1; r != close; ++r) {
        EXPECT_TRUE(r->starts_with("READ " + large + " ") ||
                    r->starts_with("WRITE " + large + " ") || *r == "FSTAT " + large)
            << *r;
    }
    const Lines before(requests.begin(), open);
    const auto closed = paths_of(before, "CLOSE");
    for (const auto& path : paths_of(before, "OPEN"))
        EXPECT_NE(std::find(closed.begin(), closed.end(), path), closed.end()) << path;
}

TEST(SftpTreeFiles, ATreeArrivesWholeWithItsEventsARunningSum) {
    const auto files = example_files();
    const std::uint64_t total = total_of(files);
    for (const bool down : {true, false}) {
        SCOPED_TRACE(down ? "download" : "upload");
        TreeStub stub(Json{{"tree", remote_tree("/R", files)}});
        const auto local = stub.w.local.path() / "L";
        Events events;
        if (down) {
            events = stub.w.run("sftp_download", stub.w.download("/R", local, true));
        } else {
            write_local_tree(local, files);
            events = stub.w.run("sftp_upload", stub.w.upload(local, "/U", true));
        }
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(finals(events), Events{final_event(down ? "download" : "upload")});
        EXPECT_EQ(events.back(), final_event(down ? "download" : "upload"));
        expect_running_sum(events, down ? "download" : "upload", total);
        const std::string root = down ? "/R" : "/U";
        expect_large_alone(stub.scenario.requests(), root + "/d1/large");
        const auto opened = paths_of(stub.scenario.requests(), "OPEN");
        EXPECT_EQ(opened.size(), files.size());
        EXPECT_EQ(std::set<std::string>(opened.begin(), opened.end()).size(), files.size());
        if (down) {
            EXPECT_EQ(local_files(local), files);
            continue;
        }
        // Back down, to see what the server was sent.
        const auto back = stub.w.local.path() / "back";
        EXPECT_EQ(stub.w.run("sftp_download", stub.w.download("/U", back, true)).back(),
                  final_event("download"));
        EXPECT_EQ(local_files(back), files);
    }
}

// One file fails while others are in flight: the transfer ends with its
// text in one final event after those in flight ended, no file starts
// after it, and a download leaves only whole files.
TEST(SftpTreeFiles, TheFirstFailureEndsTheTreeAndStartsNoFurtherFile) {
    const auto files = example_files();
    const struct {
        bool down;
        Json fault;
        std::string error;
    } cases[] = {
        {true,
         scenario_fault("READ", {{"path", "/R/d2/f03"}, {"status", 4}, {"message", "bad block"}}),
         "io error: Failure: bad block"},
        {true,
         scenario_fault("OPEN", {{"path", "/R/d0/f05"}, {"status", 3}, {"message", "denied"}}),
         "sftp error: Permission denied: denied"},
        // A local walk's order is the system's: the nth request instead.
        {false, scenario_fault("WRITE", {{"nth", 3}, {"status", 4}, {"message", "disk full"}}),
         "io error: Failure: disk full"},
        {false, scenario_fault("CLOSE", {{"nth", 5}, {"status", 4}, {"message", "lost"}}),
         "sftp error: Failure: lost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        TreeStub stub(Json{{"tree", remote_tree("/R", files)}, {"faults", {c.fault}}});
        const auto local = stub.w.local.path() / "L";
        Events events;
        if (c.down) {
            events = stub.w.run("sftp_download", stub.w.download("/R", local, true));
        } else {
            write_local_tree(local, files);
            events = stub.w.run("sftp_upload", stub.w.upload(local, "/U", true));
        }
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(finals(events), Events{final_event(c.down ? "download" : "upload", c.error)});
        EXPECT_EQ(events.back(), final_event(c.down ? "download" : "upload", c.error));
        const auto requests = stub.scenario.requests();
        const auto opened = paths_of(requests, "OPEN");
        // Not every file: the failure stopped the rest.
        EXPECT_LT(opened.size(), files.size());
        // Every file opened is closed (a CLOSE after a failure is not
        // waited for).
        const std::string refused =
            c.fault.value("request", "") == "OPEN" ? c.fault.value("path", "") : "";
        for (const auto& path : opened) {
            if (path != refused) {
                EXPECT_TRUE(stub.scenario.wait_for("CLOSE " + path)) << path;
            }
        }
        if (!c.down) continue;
        // Only whole files, and only those the server was asked for.
        const auto left = local_files(local);
        for (const auto& [name, data] : left) {
            EXPECT_EQ(files.at(name), data) << name;
            EXPECT_NE(std::find(opened.begin(), opened.end(), "/R/" + name), opened.end()) << name;
        }
        EXPECT_EQ(left.count(c.fault["path"].get<std::string>().substr(3)), 0u);
    }
}

// The names moved into a folder (a download's rename), in the order the
// system saw them.
class Arrivals {
  public:
    explicit Arrivals(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_TRUE(fd_);
        EXPECT_GE(::inotify_add_watch(fd_.get(), folder.c_str(), IN_MOVED_TO), 0);
    }

    Lines names() const {
        Lines names;
        alignas(inotify_event) char buf[65536];
        for (ssize_t n; (n = ::read(fd_.get(), buf, sizeof buf)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->len > 0) names.emplace_back(e->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return names;
    }

  private:
    UniqueFd fd_;
};

// The files of a tree are opened and kept in the list's order, however
// their answers come: a file whose answers are held back until a later
// file is closed holds the later ones from their names (a download), and
// a file that fails leaves the files before it and none after it (an
// upload keeps the failed one as far as it got, as a file on its own).
TEST(SftpTreeFiles, FilesOpenAndStayInListOrderAndAFailureLeavesOnlyThoseBeforeIt) {
    std::map<std::string, std::string> files;
    for (int f = 0; f < 12; ++f) {
        const std::string name = std::string("f") + (f < 10 ? "0" : "") + std::to_string(f);
        files[name] = std::string(100, static_cast<char>('a' + f));
    }
    const struct {
        bool down;
        std::size_t held;  // its answers wait for the CLOSE of `until`
        std::size_t until;
        std::optional<std::size_t> failing;  // held too
    } cases[] = {
        {true, 1, 7, std::nullopt},
        {true, 3, 6, 5},
        {false, 1, 7, std::nullopt},
        {false, 3, 6, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.down ? "download" : "upload") + (c.failing ? ", failing" : ""));
        TempDir local;
        const auto from = local.path() / "L";
        fs::create_directory(from);
        // The list: the listing's order down (the tree's, here), the local
        // folder's as the system lists it up.
        Lines list;
        if (c.down) {
            for (const auto& [name, data] : files) list.push_back(name);
        } else {
            write_local_tree(from, files);
            for (const auto& e : fs::directory_iterator(from))
                list.push_back(e.path().filename().string());
        }
        const std::string root = c.down ? "/R/" : "/U/";
        const std::string bytes = c.down ? "READ" : "WRITE";
        const std::string until = "CLOSE " + root + list[c.until];
        Json faults = Json::array(
            {scenario_fault(bytes, {{"path", root + list[c.held]}, {"nth", 1}, {"until", until}})});
        if (c.failing) {
            faults.push_back(scenario_fault(bytes, {{"path", root + list[*c.failing]},
                                                    {"nth", 1},
                                                    {"status", 4},
                                                    {"message", "refused"},
                                                    {"until", until}}));
        }
        TreeStub stub(Json{{"tree", remote_tree("/R", files)}, {"faults", faults}});
        Arrivals arrivals(from);
        const auto events = c.down ? stub.w.run("sftp_download", stub.w.download("/R", from, true))
                                   : stub.w.run("sftp_upload", stub.w.upload(from, "/U", true));
        ASSERT_FALSE(events.empty());
        const char* direction = c.down ? "download" : "upload";
        EXPECT_EQ(events.back(), c.failing ? final_event(direction, "io error: Failure: refused")
                                           : final_event(direction));

        Lines opened = paths_of(stub.scenario.requests(), "OPEN");
        Lines listed;
        for (const auto& name : list) listed.push_back(root + name);
        listed.resize(std::min(listed.size(), opened.size()));
        EXPECT_EQ(opened, listed);
        // What is left: the files before the failure, whole; up, the one
        // that failed, cut at its OPEN.
        const std::size_t kept = c.failing.value_or(list.size());
        std::map<std::string, std::string> left;
        for (std::size_t i = 0; i < kept; ++i) left[list[i]] = files.at(list[i]);
        if (c.down) {
            EXPECT_EQ(arrivals.names(), Lines(list.begin(), list.begin() + kept));
            EXPECT_EQ(local_files(from), left);
            continue;
        }
        if (c.failing) left[list[*c.failing]] = "";
        const auto back = local.path() / "back";
        EXPECT_EQ(stub.w.run("sftp_download", stub.w.download("/U", back, true)).back(),
                  final_event("download"));
        EXPECT_EQ(local_files(back), left);
    }
}

// A file whose READ is never answered holds the tree while the others
// finish beside it; the disconnect then ends the download with one final
// event and leaves no hidden file, nor the held one.
TEST(SftpTreeFiles, ADisconnectWhileAFileIsHeldEndsTheTreeCleanly) {
    const auto files = example_files();
    TreeStub stub(
        Json{{"tree", remote_tree("/R", files)},
             {"faults", {scenario_fault("READ", {{"path", "/R/d2/f00"}, {"silence", true}})}}});
    const auto local = stub.w.local.path() / "L";
    // A session without a terminal: its disconnect ends the connection.
    const auto id = open_file_session(stub.w.world, stub.w.sshd);
    stub.w.page.listen("sftp-progress:" + std::to_string(id));
    auto args = stub.w.download("/R", local, true);
    args["sessionId"] = id;
    ASSERT_EQ(stub.w.world.call("sftp_download", args).text(), "ok null");
    ASSERT_TRUE(stub.scenario.wait_for("READ /R/d2/f00 0 32768"));
    // A file after the held one is read meanwhile.
    ASSERT_TRUE(stub.scenario.wait_for("READ /R/d2/f05 0 32768"));
    EXPECT_EQ(stub.w.page.transfers_ended(id), 0u);
    EXPECT_EQ(stub.w.world.call("ssh_disconnect", {{"sessionId", id}}).text(), "ok null");
    ASSERT_TRUE(stub.w.wait_for_finals(id, 1));
    const auto events = stub.w.page.progress(id);
    // The connection's end reads as the failure of whichever file met it
    // first: one whose bytes were moving, or one still waiting for its OPEN.
    const auto ended = finals(events);
    EXPECT_TRUE(ended == Events{final_event("download", "io error: I/O: connection closed")} ||
                ended == Events{final_event("download", "sftp error: I/O: connection closed")})
        << ::testing::PrintToString(ended);
    EXPECT_EQ(Events{events.back()}, ended);
    const auto left = local_files(local);
    EXPECT_EQ(left.count("d2/f00"), 0u);
    EXPECT_LT(left.size(), files.size());
    for (const auto& [name, data] : left) EXPECT_EQ(files.at(name), data) << name;
}

}  // namespace
}  // namespace corvane::testing
