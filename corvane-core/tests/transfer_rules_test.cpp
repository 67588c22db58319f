// The local rules of the transfers: a download's hidden file and its
// rename, the walk of an upload, the staging place of a relay, names and
// modes.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "files/download_target.h"
#include "files/local_copy.h"
#include "files/local_path.h"
#include "sftp/download.h"
#include "sftp/relay.h"
#include "sftp/remote_entry.h"
#include "sftp/upload.h"
#include "test_util.h"
#include "util/unique_fd.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

mode_t entry_mode_bits(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::vector<std::string> hidden_files(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const auto name = e.path().filename().string();
        if (name.starts_with(files::kDownloadPrefix)) out.push_back(name);
    }
    return out;
}

TEST(DownloadTarget, ReplacesTheTargetOnlyWhenCommitted) {
    TempDir dir;
    ::umask(022);
    const auto target = dir / "t";
    write_file(target, "old");
    {
        auto t = files::DownloadTarget::create(target.string(), 0640);
        ASSERT_TRUE(t) << t.error().to_string();
        EXPECT_EQ(hidden_files(dir.path()),
                  std::vector<std::string>{files::partial_download_name("t", 0)});
        EXPECT_EQ(files::partial_download_name("t", 0).size(),
                  files::kDownloadPrefix.size() + 16 + 2);
        ASSERT_TRUE(t->write(std::vector<std::uint8_t>{'n', 'e', 'w'}));
        EXPECT_EQ(read_file(target), "old");
    }
    // Given up: the hidden file goes, the target stays.
    EXPECT_TRUE(hidden_files(dir.path()).empty());
    EXPECT_EQ(read_file(target), "old");

    auto t = files::DownloadTarget::create(target.string(), 0640);
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->write(std::vector<std::uint8_t>{'n', 'e', 'w'}));
    ASSERT_TRUE(t->commit());
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(entry_mode_bits(target), 0640u);
    EXPECT_TRUE(hidden_files(dir.path()).empty());
}

// What a download that died left is found by its name and its lock:
// every slot of the same target that nobody holds goes; a running
// download's file (this process's or, by its lock, another's), another
// target's leftover and a link are left as they are.
TEST(DownloadTarget, ALaterDownloadRemovesWhatDeadOnesLeftOfItsTarget) {
    TempDir dir;
    const auto slot = [&](std::string_view name, unsigned n) {
        return dir / files::partial_download_name(name, n);
    };
    auto running = files::DownloadTarget::create((dir / "t").string(), 0600);
    ASSERT_TRUE(running) << running.error().to_string();
    ASSERT_TRUE(running->write(std::vector<std::uint8_t>{'r'}));
    write_file(slot("t", 3), "left by a dead download");
    write_file(slot("t", 7), "left too");
    write_file(slot("t", 2), "held by another process's download");
    const UniqueFd held(::open(slot("t", 2).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    write_file(dir / "outside", "kept");
    fs::create_symlink(dir / "outside", slot("t", 4));
    write_file(slot("u", 0), "another target's");

    auto next = files::DownloadTarget::create((dir / "t").string(), 0600);
    ASSERT_TRUE(next) << next.error().to_string();
    auto left = hidden_files(dir.path());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected;
    for (const auto& p : {slot("t", 0), slot("t", 1), slot("t", 2), slot("t", 4), slot("u", 0)})
        expected.push_back(p.filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(read_file(dir / "outside"), "kept");
    EXPECT_TRUE(fs::is_symlink(slot("t", 4)));

    // Both downloads go on to their ends.
    ASSERT_TRUE(next->write(std::vector<std::uint8_t>{'n'}));
    ASSERT_TRUE(next->commit());
    EXPECT_EQ(read_file(dir / "t"), "n");
    ASSERT_TRUE(running->commit());
    EXPECT_EQ(read_file(dir / "t"), "r");
}

TEST(DownloadTarget, ALinkAtTheTargetIsReplacedNotWrittenThrough) {
    TempDir dir;
    write_file(dir / "elsewhere", "kept");
    fs::create_symlink(dir / "elsewhere", dir / "t");
    auto t = files::DownloadTarget::create((dir / "t").string(), 0600);
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->write(std::vector<std::uint8_t>{'x'}));
    ASSERT_TRUE(t->commit());
    EXPECT_FALSE(fs::is_symlink(dir / "t"));
    EXPECT_EQ(read_file(dir / "t"), "x");
    EXPECT_EQ(read_file(dir / "elsewhere"), "kept");
}

TEST(DownloadTarget, RefusedTargets) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    const struct {
        std::string target;
        std::string error;
    } cases[] = {
        {(dir / "folder").string(), "io error: Is a directory (os error 21)"},
        {(dir / "missing" / "f").string(), "io error: No such file or directory (os error 2)"},
        {(dir / "n").string() + std::string("\0x", 2), "io error: path holds a NUL byte"},
    };
    for (const auto& c : cases) {
        auto t = files::DownloadTarget::create(c.target, 0600);
        ASSERT_FALSE(t) << c.target;
        EXPECT_EQ(t.error().to_string(), c.error);
    }
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}

TEST(UploadWalk, FollowsTheWorkedExampleWithTheFoldersModes) {
    TempDir dir;
    const auto root = dir / "L";
    for (const char* d : {"", "d1", "d2", "d2/e"}) fs::create_directories(root / d);
    for (const char* f : {"a.txt", "d1/x", "d2/y", "d2/e/z"}) write_file(root / f, f);
    fs::permissions(root / "d1", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(root / "d2", fs::perms(0755));
    fs::create_symlink("a.txt", root / "link");

    auto plan = sftp::walk_local_tree(root.string(), "R");
    ASSERT_TRUE(plan) << plan.error().to_string();
    // The same rule, by the listing order the system gives.
    std::vector<std::string> dirs{"R"};
    std::vector<std::string> files;
    std::vector<std::pair<fs::path, std::string>> stack{{root, "R"}};
    while (!stack.empty()) {
        auto [local, remote] = stack.back();
        stack.pop_back();
        for (const auto& e : fs::directory_iterator(local)) {
            const auto r = remote + "/" + e.path().filename().string();
            if (e.is_directory() && !e.is_symlink()) {
                dirs.push_back(r);
                stack.emplace_back(e.path(), r);
            } else {
                files.push_back(r);
            }
        }
    }
    std::vector<std::string> got_dirs, got_files;
    for (const auto& d : plan->dirs) got_dirs.push_back(d.remote);
    for (const auto& f : plan->files) got_files.push_back(f.remote);
    EXPECT_EQ(got_dirs, dirs);
    EXPECT_EQ(got_files, files);
    // The local bits with the owner's added.
    for (const auto& d : plan->dirs) {
        if (d.remote == "R/d1") {
            EXPECT_EQ(d.mode, 0700u);
        } else if (d.remote == "R/d2") {
            EXPECT_EQ(d.mode, 0755u);
        }
    }
    // A link is listed with its own size.
    const auto link = std::find_if(plan->files.begin(), plan->files.end(),
                                   [](const auto& f) { return f.remote == "R/link"; });
    ASSERT_NE(link, plan->files.end());
    EXPECT_EQ(link->size, 5u);
    EXPECT_EQ(link->local, (root / "link").string());
}

TEST(UploadWalk, RefusesWhatIsNoRegularFileBeforeAnythingIsSent) {
    TempDir dir;
    const struct {
        std::string name;
        std::function<void(const fs::path&)> make;
        std::string error;
    } cases[] = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
         "io error: not a regular file: "},
        {"dirlink", [&](const fs::path& p) { fs::create_directory_symlink(dir.path(), p); },
         "io error: not a regular file: "},
        {"dangling", [](const fs::path& p) { fs::create_symlink("nowhere", p); },
         "io error: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        const auto root = dir / ("t-" + c.name);
        fs::create_directories(root / "sub");
        write_file(root / "a", "a");
        ASSERT_NO_FATAL_FAILURE(c.make(root / "sub" / c.name));
        auto plan = sftp::walk_local_tree(root.string(), "/r");
        ASSERT_FALSE(plan) << c.name;
        const auto path = (root / "sub" / c.name).string();
        EXPECT_EQ(plan.error().to_string(), c.error.ends_with(": ") ? c.error + path : c.error)
            << c.name;
    }
    write_file(dir / "file", "x");
    EXPECT_EQ(sftp::walk_local_tree((dir / "file").string(), "/r").error().to_string(),
              "io error: Not a directory (os error 20)");
}

TEST(RelayStaging, TheStagedCopyStaysInsideItsFolder) {
    const struct {
        std::string remote;
        std::string staged;  // "" for the folder itself
    } cases[] = {
        {"/srv/data/report.txt", "/report.txt"},
        {"report.txt", "/report.txt"},
        {"/srv/data/", ""},
        {"/srv/data/..", ""},
        {"/srv/.", ""},
        {"", ""},
        {std::string("/srv/a\0b", 8), ""},
        {"/srv/caf\xe9", "/caf\xe9"},
    };
    for (const auto& c : cases) {
        const auto s = sftp::relay_staging("/tmp/", c.remote);
        ASSERT_TRUE(s.dir.starts_with("/tmp/corvane-relay-")) << s.dir;
        const auto uuid = s.dir.substr(std::string("/tmp/corvane-relay-").size());
        EXPECT_EQ(uuid.size(), 36u);
        EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef-"), std::string::npos) << uuid;
        EXPECT_EQ(s.path, s.dir + c.staged) << c.remote;
    }
    EXPECT_NE(sftp::relay_staging("/tmp", "f").dir, sftp::relay_staging("/tmp", "f").dir);
}

TEST(TransferNames, PlainNamesOnly) {
    // The page runs the same table.
    std::ifstream in(std::string(CORVANE_TEST_DATA) + "/plain_names.json");
    const auto cases = nlohmann::json::parse(in);
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const auto name = c.at("name").get<std::string>();
        EXPECT_EQ(files::is_plain_name(name), c.at("plain").get<bool>()) << name;
    }
    // Bytes that are no UTF-8 never reach the page's side.
    EXPECT_TRUE(files::is_plain_name("caf\xe9"));
}

TEST(TransferModes, DownloadsAddTheOwnersBitsAndDropTheRest) {
    EXPECT_EQ(sftp::downloaded_file_mode(std::nullopt), 0600u);
    EXPECT_EQ(sftp::downloaded_file_mode(0100444), 0644u);
    EXPECT_EQ(sftp::downloaded_file_mode(0104755), 0755u);
    EXPECT_EQ(sftp::downloaded_file_mode(0000), 0600u);
    EXPECT_EQ(sftp::downloaded_dir_mode(std::nullopt), 0700u);
    EXPECT_EQ(sftp::downloaded_dir_mode(0041777), 0777u);
    EXPECT_EQ(sftp::downloaded_dir_mode(0055), 0755u);
    // What a listing entry keeps of a mode reads back whole.
    for (std::uint32_t m = 0; m <= 0777; ++m) {
        EXPECT_EQ(sftp::access_bits(sftp::permission_text(0040000 | m)), m);
    }
    EXPECT_EQ(sftp::access_bits("drwx"), std::nullopt);
    EXPECT_EQ(sftp::access_bits("-rwxrwxrwz"), std::nullopt);
}

TEST(TransferModes, FoldersAreMadeWithTheirModeAndExistingOnesKeepTheirs) {
    TempDir dir;
    ::umask(022);
    ASSERT_TRUE(files::create_local_dirs((dir / "a" / "b").string(), 0750));
    EXPECT_EQ(entry_mode_bits(dir / "a"), 0755u);
    EXPECT_EQ(entry_mode_bits(dir / "a" / "b"), 0750u);
    ASSERT_TRUE(files::create_local_dirs((dir / "a").string(), 0700));
    EXPECT_EQ(entry_mode_bits(dir / "a"), 0755u);
}

}  // namespace
