#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "files/file_store.h"
#include "util/random.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {
fs::path temp_dir() {
    fs::path p = fs::temp_directory_path() / ("corvane-test-" + new_uuid_v4());
    fs::create_directories(p);
    return p;
}
}  // namespace

TEST(FileStore, AtomicWriteReplacesWholeFileWithMode) {
    const fs::path dir = temp_dir();
    const fs::path file = dir / "sub" / "hosts.json";
    ASSERT_TRUE(files::write_file_atomic(file, "first", 0600));
    ASSERT_TRUE(files::write_file_atomic(file, "second", 0600));
    auto text = files::read_text_file(file);
    ASSERT_TRUE(text && *text);
    EXPECT_EQ(**text, "second");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::exists(dir / "sub" / "hosts.json.tmp"));
    fs::remove_all(dir);
}

TEST(FileStore, FailedWriteKeepsThePreviousFile) {
    const fs::path dir = temp_dir();
    const fs::path file = dir / "hosts.json";
    ASSERT_TRUE(files::write_file_atomic(file, "keep me"));
    // A directory where the temporary file goes makes the write fail.
    fs::create_directory(dir / "hosts.json.tmp");
    auto r = files::write_file_atomic(file, "lost");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "io error: Is a directory (os error 21)");
    EXPECT_EQ(**files::read_text_file(file), "keep me");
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
