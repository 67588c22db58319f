// The local-disk commands and the folder grants through the dispatcher, on
// a temporary folder. The tests run as root, so failures come from missing
// paths, wrong types and names that exist, never from access rights.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <pwd.h>

#include "command_fixture.h"
#include "temp_dir.h"

using corvane::test::CommandFixture;
using corvane::test::err_answer;
using corvane::test::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kNoEntry = err_answer("No such file or directory (os error 2)");
const std::string kNotDir = err_answer("Not a directory (os error 20)");
const std::string kExists = err_answer("File exists (os error 17)");

void set_mtime(const fs::path& p, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

struct LocalCommands : ::testing::Test {
    CommandFixture f;
    TempDir t;

    std::string p(const std::string& rel) const { return (t.path() / rel).string(); }
    void write(const std::string& rel, const std::string& bytes) const { t.write(rel, bytes); }
    std::string read(const std::string& rel) const { return t.read(rel); }
    void mkdirs(const std::string& rel) const { fs::create_directories(t.path() / rel); }
    void link(const std::string& target, const std::string& rel) const {
        fs::create_symlink(target, t.path() / rel);
    }
    void fifo(const std::string& rel) const { ASSERT_EQ(::mkfifo(p(rel).c_str(), 0644), 0); }
    bool exists(const std::string& rel) const {
        return fs::exists(fs::symlink_status(t.path() / rel));
    }

    std::string one(const char* name, const char* key, const std::string& value) {
        return f.call(name, json{{key, value}});
    }
    std::string two(const char* name, const std::string& from, const std::string& to) {
        return f.call(name, json{{"from", from}, {"to", to}});
    }
    std::string read_call(const char* name, const std::string& path, const json& max) {
        return f.call(name, json{{"path", path}, {"maxBytes", max}}, std::chrono::seconds(10));
    }
};

// --- listing ---

TEST_F(LocalCommands, ListingDescribesEachEntryByItsOwnLstat) {
    mkdirs("dir/sub");
    write("dir/file", "hello");
    link("/nonexistent-target", "dir/dangling");
    ASSERT_NO_FATAL_FAILURE(fifo("dir/fifo"));
    link("sub", "dir/to_sub");
    write("dir/old", "x");
    write("dir/far", "xy");
    write("dir/caf\xe9", "abc");
    for (const char* name : {"sub", "file", "dangling", "fifo", "to_sub", "caf\xe9"})
        ASSERT_NO_FATAL_FAILURE(set_mtime(t.path() / "dir" / name, 1700000000));
    ASSERT_NO_FATAL_FAILURE(set_mtime(t.path() / "dir/old", -86400));  // 1969
    ASSERT_NO_FATAL_FAILURE(
        set_mtime(t.path() / "dir/far", (time_t{1} << 32) + 5));  // kept to its low 32 bits

    struct Row {
        std::string name;
        bool is_dir;
        bool is_symlink;
        json size;
        json modified;
    };
    const std::vector<Row> rows = {
        {"caf\xe9", false, false, 3, 1700000000},
        {"dangling", false, true, 19, 1700000000},
        {"far", false, false, 2, 5},
        {"fifo", false, false, 0, 1700000000},
        {"file", false, false, 5, 1700000000},
        {"old", false, false, 1, nullptr},
        {"sub", true, false, nullptr, 1700000000},
        {"to_sub", false, true, 3, 1700000000},
    };
    for (const std::string& listed : {p("dir"), p("dir") + "/"}) {
        SCOPED_TRACE(listed);
        json entries = f.ok("local_list_dir", {{"path", listed}});
        ASSERT_EQ(entries.size(), rows.size()) << entries.dump();
        std::sort(entries.begin(), entries.end(),
                  [](const json& a, const json& b) { return a["name"] < b["name"]; });
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            EXPECT_EQ(entries[i], (json{{"name", r.name},
                                        {"path", p("dir") + "/" + r.name},
                                        {"isDir", r.is_dir},
                                        {"isSymlink", r.is_symlink},
                                        {"size", r.size},
                                        {"modified", r.modified},
                                        {"permissions", nullptr}}));
        }
    }

    // All seven keys in their order; an empty folder is an empty list.
    mkdirs("one/empty");
    ASSERT_NO_FATAL_FAILURE(set_mtime(t.path() / "one/empty", 1700000000));
    EXPECT_EQ(one("local_list_dir", "path", p("one")),
              R"(ok [{"name":"empty","path":")" + p("one") +
                  R"(/empty","isDir":true,"isSymlink":false,"size":null,"modified":1700000000,)"
                  R"("permissions":null}])");
    EXPECT_EQ(one("local_list_dir", "path", p("one/empty")), "ok []");

    EXPECT_EQ(one("local_list_dir", "path", ""), kNoEntry);
    EXPECT_EQ(one("local_list_dir", "path", p("missing")), kNoEntry);
    EXPECT_EQ(one("local_list_dir", "path", p("dir/file")), kNotDir);
}

// Two names that would both show as "x\uFFFD.txt": one holds the byte FF,
// the other U+FFFD itself. Each is listed with its own path (the byte as
// the lone surrogate U+DCFF), and each command given a path acts on that
// name alone. The arguments hold the bytes as the bridge reads them.
TEST_F(LocalCommands, NamesThatAreNotUtf8AreAddressedExactly) {
    const std::string byte = "x\xff.txt", replacement = "x\xef\xbf\xbd.txt";
    const auto reset = [&] {
        fs::remove_all(t.path() / "d");
        write("d/" + byte, "byte");
        write("d/" + replacement, "replacement");
    };
    reset();
    const std::string listed = one("local_list_dir", "path", p("d"));
    EXPECT_NE(listed.find("\"name\":\"x\\udcff.txt\""), std::string::npos) << listed;
    EXPECT_NE(listed.find("\"name\":\"x\xef\xbf\xbd.txt\""), std::string::npos) << listed;
    std::vector<std::string> paths;
    for (const json& e : f.ok("local_list_dir", {{"path", p("d")}})) paths.push_back(e["path"]);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{p("d/" + replacement), p("d/" + byte)}));

    for (const auto& [name, other] : {std::pair{byte, replacement}, std::pair{replacement, byte}}) {
        SCOPED_TRACE(name == byte ? "the byte FF" : "U+FFFD");
        const std::string content = name == byte ? "byte" : "replacement";
        const std::string other_content = name == byte ? "replacement" : "byte";
        reset();
        EXPECT_EQ(f.ok("local_read_file", {{"path", p("d/" + name)}, {"maxBytes", 100}})["data"],
                  json(std::vector<std::uint8_t>(content.begin(), content.end())));
        EXPECT_EQ(one("local_remove", "path", p("d/" + name)), "ok null");
        EXPECT_FALSE(exists("d/" + name));
        EXPECT_EQ(read("d/" + other), other_content);

        reset();
        EXPECT_EQ(two("local_rename", p("d/" + name), p("d/" + name + ".moved")), "ok null");
        EXPECT_EQ(read("d/" + name + ".moved"), content);
        EXPECT_EQ(read("d/" + other), other_content);

        reset();
        EXPECT_EQ(two("local_copy", p("d/" + name), p("d/" + other)), "ok null");
        EXPECT_EQ(read("d/" + other), content);
    }
    // A text argument is not a path: it holds UTF-8 only.
    EXPECT_EQ(
        f.call("local_grants_remove", json{{"path", "/a\xff"}}),
        err_answer("invalid args `path` for command `local_grants_remove`: invalid unicode code "
                   "point"));
}

// --- reads ---

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return s;
}

// The answer a read gives for `count` bytes of `s` from `from`.
std::string answer(const std::string& s, std::size_t from, std::size_t count, bool truncated) {
    std::string out = R"(ok {"data":[)";
    for (std::size_t i = from; i < from + count; ++i) {
        if (i > from) out += ',';
        out += std::to_string(static_cast<unsigned char>(s[i]));
    }
    return out + R"(],"truncated":)" + (truncated ? "true}" : "false}");
}

TEST_F(LocalCommands, HeadAndTailReads) {
    constexpr std::uint64_t kAll = 18446744073709551615ull;
    struct Row {
        std::string file;
        std::size_t size;
        std::uint64_t max;
        std::size_t head;  // bytes from the start
        bool truncated;
        std::size_t tail_from;  // the tail's start offset
    };
    const std::vector<Row> rows = {
        {"f0", 0, 100000, 0, false, 0},
        {"f99999", 99999, 100000, 99999, false, 0},
        {"f100000", 100000, 100000, 100000, false, 0},
        {"f100001", 100001, 100000, 100000, true, 1},
        {"f1000000", 1000000, 100000, 100000, true, 900000},
        {"f1000000", 1000000, 0, 0, true, 1000000},
        {"f0", 0, 0, 0, false, 0},
        {"f1000000", 1000000, kAll, 1000000, false, 0},
        {"link", 100001, 100000, 100000, true, 1},
    };
    for (const auto& r : rows) {
        if (r.file != "link") write(r.file, pattern(r.size));
    }
    link("f100001", "link");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file + " " + std::to_string(r.max));
        const std::string content = pattern(r.size);
        // Whole answers are compared (a mismatch would print megabytes).
        EXPECT_TRUE(read_call("local_read_file", p(r.file), r.max) ==
                    answer(content, 0, r.head, r.truncated));
        EXPECT_TRUE(read_call("local_read_tail", p(r.file), r.max) ==
                    answer(content, r.tail_from, r.size - r.tail_from, false));
    }

    write("abc", "abc");
    for (const char* name : {"local_read_file", "local_read_tail"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_call(name, p("abc"), 3), R"(ok {"data":[97,98,99],"truncated":false})");
        EXPECT_EQ(read_call(name, p("missing"), 3), kNoEntry);
        EXPECT_EQ(read_call(name, p("abc"), -1),
                  err_answer(std::string("invalid args `maxBytes` for command `") + name +
                             "`: invalid value: integer `-1`, expected u64"));
        EXPECT_EQ(read_call(name, p("abc"), 1.5),
                  err_answer(std::string("invalid args `maxBytes` for command `") + name +
                             "`: invalid type: floating point `1.5`, expected u64"));
    }
}

// A FIFO with no writer, a device without end and a folder are refused at
// once, before a byte is read.
TEST_F(LocalCommands, ReadsRefuseWhatIsNoRegularFile) {
    ASSERT_NO_FATAL_FAILURE(fifo("fifo"));
    mkdirs("folder");
    for (const char* name : {"local_read_file", "local_read_tail"}) {
        for (const std::string& path : {p("fifo"), std::string("/dev/zero"), p("folder")}) {
            SCOPED_TRACE(std::string(name) + " " + path);
            EXPECT_EQ(read_call(name, path, 4096), err_answer("not a regular file: " + path));
        }
    }
}

// --- removal ---

TEST_F(LocalCommands, RemovalNeverFollowsALink) {
    mkdirs("outside/folder");
    write("outside/folder/kept", "k");
    write("outside/file", "f");
    mkdirs("tree/a/b");
    write("tree/a/b/c", "c");
    write("tree/top", "t");
    link(p("outside/folder"), "tree/a/to_folder");
    link(p("outside/file"), "tree/a/b/to_file");
    EXPECT_EQ(one("local_remove", "path", p("tree")), "ok null");
    EXPECT_FALSE(exists("tree"));
    EXPECT_EQ(read("outside/folder/kept"), "k");
    EXPECT_EQ(read("outside/file"), "f");

    // A link to a folder as the path: only the link goes.
    link(p("outside/folder"), "link");
    EXPECT_EQ(one("local_remove", "path", p("link")), "ok null");
    EXPECT_FALSE(exists("link"));
    EXPECT_EQ(read("outside/folder/kept"), "k");

    EXPECT_EQ(one("local_remove", "path", p("outside/file")), "ok null");
    EXPECT_FALSE(exists("outside/file"));
    EXPECT_EQ(one("local_remove", "path", p("missing")), kNoEntry);
    EXPECT_EQ(one("local_remove", "path", ""), kNoEntry);
}

// --- copy ---

TEST_F(LocalCommands, Copies) {
    // A file onto an existing file: replaced, with the source's mode.
    write("a", "new");
    fs::permissions(t.path() / "a",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
    write("b", "old and longer");
    EXPECT_EQ(two("local_copy", p("a"), p("b")), "ok null");
    EXPECT_EQ(read("b"), "new");
    EXPECT_EQ(fs::status(t.path() / "b").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);

    // A folder onto an existing folder: merged, same names replaced.
    write("src/same", "from src");
    write("src/deep/er/file", "deep");
    mkdirs("src/empty");
    write("dst/same", "from dst");
    write("dst/own", "own");
    EXPECT_EQ(two("local_copy", p("src"), p("dst")), "ok null");
    EXPECT_EQ(read("dst/same"), "from src");
    EXPECT_EQ(read("dst/own"), "own");
    EXPECT_EQ(read("dst/deep/er/file"), "deep");
    EXPECT_TRUE(fs::is_directory(t.path() / "dst/empty"));

    // A link to a file as source: the target's content; a file into a
    // folder that does not exist yet: it is created.
    link("a", "to_a");
    EXPECT_EQ(two("local_copy", p("to_a"), p("made/here/c")), "ok null");
    EXPECT_EQ(read("made/here/c"), "new");
    EXPECT_FALSE(fs::is_symlink(t.path() / "made/here/c"));
}

TEST_F(LocalCommands, ACopyIntoItselfIsRefusedBeforeAnythingIsCreated) {
    write("src/sub/f", "f");
    link(p("src/sub"), "via");
    const auto before = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(t.path()))
            names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto listed = before();
    for (const std::string& to : {p("src"), p("src/"), p("src/copy"), p("src/sub/copy/deeper"),
                                  p("via/copy"), p("src/../src/x")}) {
        SCOPED_TRACE(to);
        EXPECT_EQ(two("local_copy", p("src"), to), err_answer("cannot copy a folder into itself"));
        EXPECT_EQ(before(), listed);
    }
    // A sibling whose name begins like the source's is not inside it.
    EXPECT_EQ(two("local_copy", p("src"), p("src2")), "ok null");
    EXPECT_EQ(read("src2/sub/f"), "f");
}

TEST_F(LocalCommands, AFileCopiedOntoItselfKeepsItsContent) {
    write("f", "content");
    ASSERT_EQ(::link(p("f").c_str(), p("hard").c_str()), 0);
    link("f", "soft");
    for (const char* to : {"f", "hard"}) {
        SCOPED_TRACE(to);
        EXPECT_EQ(two("local_copy", p("f"), p(to)), kExists);
        EXPECT_EQ(read("f"), "content");
    }
    // A link is replaced, never written through: the file stays as it was.
    EXPECT_EQ(two("local_copy", p("f"), p("soft")), "ok null");
    EXPECT_FALSE(fs::is_symlink(t.path() / "soft"));
    EXPECT_EQ(read("soft"), "content");
    EXPECT_EQ(read("f"), "content");
}

// Links at the destination: a link at a file's name is replaced by the
// file (its target keeps its content), and a link where a folder goes
// fails that entry with "not a folder: " and its path; nothing is ever
// written into what a link points to.
TEST_F(LocalCommands, ACopyNeverWritesThroughALink) {
    const auto outside = [&] {
        fs::remove_all(t.path() / "outside");
        write("outside/target", "kept");
        mkdirs("outside/folder");
        write("outside/folder/a", "kept a");
    };
    const auto outside_unchanged = [&] {
        EXPECT_EQ(read("outside/target"), "kept");
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(t.path() / "outside"))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a", "folder", "target"}));
        EXPECT_EQ(read("outside/folder/a"), "kept a");
    };
    write("src/a", "new a");
    write("src/sub/b", "new b");
    write("file", "new");

    struct Row {
        std::string what;
        std::function<void()> setup;
        std::string from, to, answer;
    };
    const std::vector<Row> rows = {
        {"a link to a file as the target", [&] { link(p("outside/target"), "dst"); }, p("file"),
         p("dst"), "ok null"},
        {"a dangling link as the target", [&] { link(p("outside/none"), "dst"); }, p("file"),
         p("dst"), "ok null"},
        {"a link to a folder as the target of a file", [&] { link(p("outside/folder"), "dst"); },
         p("file"), p("dst"), "ok null"},
        {"a link to a file inside the target folder",
         [&] {
             mkdirs("dst");
             link(p("outside/target"), "dst/a");
         },
         p("src"), p("dst"), "ok null"},
        {"a link to a folder as the target folder", [&] { link(p("outside/folder"), "dst"); },
         p("src"), p("dst"), err_answer("not a folder: " + p("dst"))},
        {"a link to a folder inside the target folder",
         [&] {
             mkdirs("dst");
             link(p("outside/folder"), "dst/sub");
         },
         p("src"), p("dst"), err_answer("not a folder: " + p("dst") + "/sub")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        outside();
        fs::remove_all(t.path() / "dst");
        row.setup();
        EXPECT_EQ(two("local_copy", row.from, row.to), row.answer);
        outside_unchanged();
        if (row.answer == "ok null" && row.from == p("file")) {
            EXPECT_FALSE(fs::is_symlink(t.path() / "dst"));
            EXPECT_EQ(read("dst"), "new");
        }
    }
    // The replaced link inside the folder became the copied file.
    outside();
    fs::remove_all(t.path() / "dst");
    mkdirs("dst");
    link(p("outside/target"), "dst/a");
    EXPECT_EQ(two("local_copy", p("src"), p("dst")), "ok null");
    EXPECT_EQ(read("dst/a"), "new a");
    EXPECT_EQ(read("dst/sub/b"), "new b");
}

// The target of a copy must be a regular file or absent: a FIFO (with or
// without a reader), a device or a socket there is refused before a byte
// is written, and the copy never waits for it.
TEST_F(LocalCommands, ACopyOntoWhatIsNoRegularFileIsRefused) {
    write("file", "bytes");
    ASSERT_NO_FATAL_FAILURE(fifo("fifo"));
    EXPECT_EQ(two("local_copy", p("file"), p("fifo")),
              err_answer("not a regular file: " + p("fifo")));
    // A reader that never reads: still refused, and nothing reaches it.
    const int reader = ::open(p("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(two("local_copy", p("file"), p("fifo")),
              err_answer("not a regular file: " + p("fifo")));
    char byte;
    EXPECT_EQ(::read(reader, &byte, 1), 0);
    ::close(reader);
    EXPECT_EQ(two("local_copy", p("file"), "/dev/null"),
              err_answer("not a regular file: /dev/null"));
    // Inside a folder copy, the entry that meets it fails the copy.
    write("src/fifo", "x");
    mkdirs("dst");
    ASSERT_EQ(::mkfifo(p("dst/fifo").c_str(), 0644), 0);
    EXPECT_EQ(two("local_copy", p("src"), p("dst")),
              err_answer("not a regular file: " + p("dst") + "/fifo"));
    mkdirs("folder");
    EXPECT_EQ(two("local_copy", p("file"), p("folder")),
              err_answer("Is a directory (os error 21)"));
}

// The first entry that is neither a regular file nor a folder ends the
// copy; what was copied before it stays.
TEST_F(LocalCommands, ACopyStopsAtAFifo) {
    for (const char* name : {"f1", "f2", "f3", "f4", "f5", "f6"})
        write(std::string("src/a/") + name, name);
    ASSERT_NO_FATAL_FAILURE(fifo("src/a/fifo"));
    EXPECT_EQ(two("local_copy", p("src"), p("dst")),
              err_answer("not a regular file: " + p("src") + "/a/fifo"));
    // Entries go in listing order: those before the FIFO are copied.
    bool before = true;
    for (const json& e : f.ok("local_list_dir", {{"path", p("src/a")}})) {
        const std::string name = e["name"];
        if (name == "fifo") before = false;
        EXPECT_EQ(exists("dst/a/" + name), before && name != "fifo") << name;
        if (before) {
            EXPECT_EQ(read("dst/a/" + name), name);
        }
    }

    EXPECT_EQ(two("local_copy", p("src/a/fifo"), p("x")),
              err_answer("not a regular file: " + p("src/a/fifo")));
    EXPECT_EQ(two("local_copy", p("missing"), p("x")), kNoEntry);
}

// --- the smaller commands ---

TEST_F(LocalCommands, MkdirAndRename) {
    EXPECT_EQ(one("local_mkdir", "path", p("new")), "ok null");
    EXPECT_TRUE(fs::is_directory(t.path() / "new"));
    EXPECT_EQ(one("local_mkdir", "path", p("new")), kExists);
    write("file", "f");
    EXPECT_EQ(one("local_mkdir", "path", p("file")), kExists);
    EXPECT_EQ(one("local_mkdir", "path", p("missing/new")), kNoEntry);

    write("from", "moved");
    write("to", "replaced");
    EXPECT_EQ(two("local_rename", p("from"), p("to")), "ok null");
    EXPECT_FALSE(exists("from"));
    EXPECT_EQ(read("to"), "moved");
    EXPECT_EQ(two("local_rename", p("from"), p("to")), kNoEntry);
}

TEST_F(LocalCommands, HomeFolder) {
    const char* saved = std::getenv("HOME");
    const std::optional<std::string> home =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    const std::string passwd_home = ::getpwuid(::getuid())->pw_dir;

    ::setenv("HOME", "/some/home", 1);
    EXPECT_EQ(f.call("local_home_dir", "{}"), R"(ok "/some/home")");
    ::setenv("HOME", "relative/home", 1);
    EXPECT_EQ(f.call("local_home_dir", "{}"), "ok " + json(passwd_home).dump());
    ::unsetenv("HOME");
    EXPECT_EQ(f.call("local_home_dir", "{}"), "ok " + json(passwd_home).dump());

    if (home) ::setenv("HOME", home->c_str(), 1);
}

// A path holding a NUL byte is refused by every command before anything
// is touched: the system would read "/x".
TEST_F(LocalCommands, APathHoldingANulByteIsRefused) {
    write("x/y", "y");
    const std::string bad = p("x") + std::string("\0/y", 3);
    const std::string other = p("other");
    const std::string refused = err_answer("path holds a NUL byte");
    const std::vector<std::pair<const char*, json>> calls = {
        {"local_list_dir", {{"path", bad}}},
        {"local_read_file", {{"path", bad}, {"maxBytes", 10}}},
        {"local_read_tail", {{"path", bad}, {"maxBytes", 10}}},
        {"local_mkdir", {{"path", bad}}},
        {"local_remove", {{"path", bad}}},
        {"local_rename", {{"from", bad}, {"to", other}}},
        {"local_rename", {{"from", p("x/y")}, {"to", bad}}},
        {"local_copy", {{"from", bad}, {"to", other}}},
        {"local_copy", {{"from", p("x/y")}, {"to", bad}}},
        {"local_chmod", {{"path", bad}, {"mode", 0700}}},
    };
    for (const auto& [name, args] : calls) {
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(f.call(name, args), refused);
        EXPECT_EQ(read("x/y"), "y");
        EXPECT_FALSE(exists("other"));
    }
}

// --- permission bits ---

// local_chmod sets the mode's permission bits of the entry itself: a link
// is refused rather than followed, and a relative path is refused before
// anything is touched.
TEST_F(LocalCommands, ChmodSetsThePermissionBitsOfTheEntryItself) {
    write("f", "x");
    mkdirs("d");
    ASSERT_NO_FATAL_FAILURE(fifo("fifo"));
    link("f", "to_f");
    link("missing", "dangling");
    const auto mode_of = [&](const std::string& rel) {
        struct stat st {};
        EXPECT_EQ(::lstat(p(rel).c_str(), &st), 0) << rel;
        return st.st_mode & 07777;
    };
    const auto chmod = [&](const std::string& path, json mode) {
        return f.call("local_chmod", json{{"path", path}, {"mode", mode}});
    };

    struct Case {
        const char* rel;
        unsigned mode;
        unsigned bits;
    };
    // Set-id and sticky bits are dropped, and so are the type bits of a mode
    // as a listing shows it.
    const Case cases[] = {
        {"f", 0640, 0640}, {"f", 0, 0},        {"f", 04755, 0755},   {"f", 07777, 0777},
        {"d", 0700, 0700}, {"d", 01777, 0777}, {"fifo", 0600, 0600}, {"f", 0100644, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rel) + " " + std::to_string(c.mode));
        EXPECT_EQ(chmod(p(c.rel), c.mode), "ok null");
        EXPECT_EQ(mode_of(c.rel), c.bits);
    }

    ASSERT_EQ(chmod(p("f"), 0600), "ok null");
    for (const char* rel : {"to_f", "dangling"}) {
        EXPECT_EQ(chmod(p(rel), 0777), err_answer("not following a symbolic link: " + p(rel)));
    }
    EXPECT_EQ(mode_of("f"), 0600u);
    EXPECT_FALSE(exists("missing"));

    EXPECT_EQ(chmod("f", 0777), err_answer("path must be absolute: f"));
    EXPECT_EQ(chmod("", 0777), err_answer("path must be absolute: "));
    EXPECT_EQ(chmod(p("missing"), 0777), kNoEntry);
    EXPECT_EQ(chmod(p("f/below"), 0777), kNotDir);
    EXPECT_EQ(mode_of("f"), 0600u);

    EXPECT_EQ(
        f.call("local_chmod", json::object()),
        err_answer("invalid args `path` for command `local_chmod`: command local_chmod missing "
                   "required key path"));
    EXPECT_EQ(
        f.call("local_chmod", json{{"path", p("f")}}),
        err_answer("invalid args `mode` for command `local_chmod`: command local_chmod missing "
                   "required key mode"));
    EXPECT_EQ(chmod(p("f"), 4294967296),
              err_answer("invalid args `mode` for command `local_chmod`: invalid value: integer "
                         "`4294967296`, expected u32"));
    EXPECT_EQ(mode_of("f"), 0600u);
}

// --- folder grants ---

TEST_F(LocalCommands, TheFirstGrantListLoadsTheFile) {
    const std::string grant = R"([{"path": "/granted", "bookmark": "b"}])";
    f.write("local_grants.json", grant);
    EXPECT_EQ(f.call("local_grants_list", "{}"), "ok []");
    fs::remove(f.dir() / "local_grants.json");
    // add touches neither the list nor the file.
    EXPECT_EQ(f.call("local_grants_add", json{{"path", "/new"}}),
              err_answer("folder grants are only supported on macOS"));
    EXPECT_FALSE(f.exists("local_grants.json"));
    EXPECT_EQ(f.call("local_grants_remove", json{{"path", "/other"}}), "ok null");
    EXPECT_EQ(f.read("local_grants.json"),
              "[\n  {\n    \"path\": \"/granted\",\n    \"bookmark\": \"b\"\n  }\n]");
    EXPECT_EQ(f.call("local_grants_list", "{}"), "ok []");
    EXPECT_EQ(f.call("local_grants_remove", json{{"path", "/granted"}}), "ok null");
    EXPECT_EQ(f.read("local_grants.json"), "[]");
}

}  // namespace
