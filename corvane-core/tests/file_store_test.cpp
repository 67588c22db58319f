#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files/file_store.h"
#include "test_util.h"
#include "util/random.h"
#include "util/try.h"
#include "util/unique_fd.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {
fs::path temp_dir() {
    fs::path p = fs::temp_directory_path() / ("corvane-test-" + new_uuid_v4());
    fs::create_directories(p);
    return p;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

void set_age(const fs::path& p, std::chrono::seconds age) {
    const auto when = std::chrono::system_clock::now() - age;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch());
    const timespec times[2] = {{secs.count(), 0}, {secs.count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

}  // namespace

TEST(FileStore, AtomicWriteReplacesWholeFileWithMode) {
    const fs::path dir = temp_dir();
    const fs::path file = dir / "sub" / "hosts.json";
    ASSERT_TRUE(files::write_file_atomic(file, "first", 0600));
    ASSERT_TRUE(files::write_file_atomic(file, "second", 0640));
    auto text = files::read_text_file(file);
    ASSERT_TRUE(text && *text);
    EXPECT_EQ(**text, "second");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(names_in(dir / "sub"), std::set<std::string>{"hosts.json"});
    fs::remove_all(dir);
}

// Each way a write can fail keeps the previous file and leaves no
// temporary file behind.
TEST(FileStore, FailedWritesKeepThePreviousFileAndLeaveNothing) {
    struct Case {
        const char* what;
        std::function<Result<void>(const fs::path& file)> write;
        std::string error;
    };
    const Case cases[] = {
        {"the bytes fail half-way",
         [](const fs::path& file) {
             return files::write_file_atomic(file, 0600, [](const files::Put& put) -> Result<void> {
                 CORVANE_TRY(put("half of it"));
                 return fail(CoreError::json("cannot write the rest"));
             });
         },
         "json error: cannot write the rest"},
        {"the file may not grow",
         [](const fs::path& file) {
             corvane::testing::FileSizeLimit tiny(4);
             return files::write_file_atomic(file, "longer than four");
         },
         "io error: File too large (os error 27)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = temp_dir();
        const fs::path file = dir / "hosts.json";
        ASSERT_TRUE(files::write_file_atomic(file, "keep me"));
        auto r = c.write(file);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), c.error);
        EXPECT_EQ(**files::read_text_file(file), "keep me");
        EXPECT_EQ(names_in(dir), std::set<std::string>{"hosts.json"});
        fs::remove_all(dir);
    }
    // A folder in the file's place: the rename fails, the folder stays.
    const fs::path dir = temp_dir();
    fs::create_directories(dir / "hosts.json" / "inside");
    auto r = files::write_file_atomic(dir / "hosts.json", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "io error: Is a directory (os error 21)");
    EXPECT_EQ(names_in(dir), std::set<std::string>{"hosts.json"});
    EXPECT_EQ(names_in(dir / "hosts.json"), std::set<std::string>{"inside"});
    fs::remove_all(dir);
}

// Writers that hold no common lock still never share a temporary file: each
// write lands whole, and a reader only ever sees one whole text.
TEST(FileStore, UnlockedWritersNeverMixTheirBytes) {
    const fs::path dir = temp_dir();
    const fs::path file = dir / "hosts.json";
    constexpr int kWriters = 4;
    constexpr int kWrites = 50;
    std::vector<std::string> texts;
    for (int w = 0; w < kWriters; ++w) texts.push_back(std::string(64 * 1024, char('a' + w)));
    ASSERT_TRUE(files::write_file_atomic(file, texts[0]));
    std::atomic<int> failures = 0;
    std::atomic<bool> done = false;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kWrites; ++i)
                if (!files::write_file_atomic(file, texts[static_cast<std::size_t>(w)])) ++failures;
        });
    }
    int torn = 0;
    std::thread reader([&] {
        while (!done) {
            auto text = files::read_text_file(file);
            if (!text || !*text || std::find(texts.begin(), texts.end(), **text) == texts.end())
                ++torn;
        }
    });
    for (auto& t : writers) t.join();
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(names_in(dir), std::set<std::string>{"hosts.json"});
    fs::remove_all(dir);
}

// The lock is a flock on "<name>.lock", which another open of that file
// (as another process makes) cannot take while it is held.
TEST(FileStore, PathLockHoldsAgainstAnotherOpenOfItsFile) {
    const fs::path dir = temp_dir();
    const fs::path file = dir / "hosts.json";
    const fs::path lock_file = dir / "hosts.json.lock";
    auto try_flock = [&] {
        UniqueFd other(::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_TRUE(other);
        return ::flock(other.get(), LOCK_EX | LOCK_NB) == 0;
    };
    {
        auto held = files::lock_path(file);
        ASSERT_TRUE(held) << held.error().to_string();
        struct stat st {};
        ASSERT_EQ(::lstat(lock_file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_FALSE(try_flock());
    }
    EXPECT_TRUE(try_flock()) << "released with the lock";

    // No folder yet: nothing is created for the lock.
    ASSERT_TRUE(files::lock_path(dir / "none" / "hosts.json"));
    EXPECT_FALSE(fs::exists(dir / "none"));

    // A link at the lock's name is not followed; its target stays as it was.
    fs::remove(lock_file);
    std::ofstream(dir / "target") << "keep";
    fs::create_symlink(dir / "target", lock_file);
    auto linked = files::lock_path(file);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().to_string(),
              "io error: Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(**files::read_text_file(dir / "target"), "keep");
    fs::remove_all(dir);
}

// Leftovers of a writer that is gone are removed; anything that may still
// be in use, or is not clearly ours, stays.
TEST(FileStore, SweepRemovesOnlyStaleTemporariesNoWriterHolds) {
    const fs::path dir = temp_dir();
    const auto old = files::kStaleTempAge + std::chrono::minutes(1);
    struct Entry {
        const char* name;
        enum { File, Folder, Link } kind;
        std::chrono::seconds age;
        bool held;
        bool kept;
    };
    const Entry entries[] = {
        {"hosts.json.0123456789abcdef.tmp", Entry::File, old, false, false},
        {"keys.json.fedcba9876543210.tmp", Entry::File, old, false, false},
        {"hosts.json.tmp", Entry::File, old, false, false},  // an earlier version's name
        {"keys.json.tmp", Entry::File, old, false, true},    // not this write's earlier name
        {"hosts.json.00000000000000aa.tmp", Entry::File, old, true, true},
        {"hosts.json.00000000000000bb.tmp", Entry::File, std::chrono::seconds(5), false, true},
        {"hosts.json.00000000000000cc.tmp", Entry::Folder, old, false, true},
        {"hosts.json.00000000000000dd.tmp", Entry::Link, old, false, true},
        {"hosts.json.0123456789ABCDEF.tmp", Entry::File, old, false, true},
        {"hosts.json.0123456789abcde.tmp", Entry::File, old, false, true},
        {".0123456789abcdef.tmp", Entry::File, old, false, true},
        {"notes.tmp", Entry::File, old, false, true},
    };
    std::ofstream(dir / "outside") << "keep";
    std::vector<UniqueFd> holders;
    for (const auto& e : entries) {
        const fs::path p = dir / e.name;
        if (e.kind == Entry::Folder) fs::create_directory(p);
        if (e.kind == Entry::Link) fs::create_symlink(dir / "outside", p);
        if (e.kind == Entry::File) std::ofstream(p) << "partial";
        if (e.held) {
            holders.emplace_back(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(holders.back().get(), LOCK_EX), 0);
        }
        set_age(p, e.age);
    }
    files::sweep_stale_temps(dir, "hosts.json.tmp");
    for (const auto& e : entries) {
        EXPECT_EQ(fs::exists(fs::symlink_status(dir / e.name)), e.kept) << e.name;
    }
    EXPECT_EQ(**files::read_text_file(dir / "outside"), "keep");

    // A write into the folder sweeps it too.
    holders.clear();
    ASSERT_TRUE(files::write_file_atomic(dir / "hosts.json", "[]"));
    EXPECT_FALSE(fs::exists(dir / "hosts.json.00000000000000aa.tmp")) << "no longer held by anyone";
    fs::remove_all(dir);
}

TEST(FileStore, ReadsMissingAndInvalidText) {
    const fs::path dir = temp_dir();
    auto missing = files::read_text_file(dir / "nope.json");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    std::ofstream(dir / "bad.json", std::ios::binary) << "[\"\xC3\x28\"]";
    auto bad = files::read_text_file(dir / "bad.json");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "io error: stream did not contain valid UTF-8");
    fs::remove_all(dir);
}

TEST(Random, UuidV4Form) {
    const std::string a = new_uuid_v4();
    ASSERT_EQ(a.size(), 36u);
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
    EXPECT_NE(a, new_uuid_v4());
    for (char c : a) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-');
}
