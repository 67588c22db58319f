#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "records/forward_store.h"
#include "records/host_vault.h"
#include "records/snippet_store.h"
#include "test_util.h"
#include "util/random.h"

using namespace corvane;
using corvane::testing::FileSizeLimit;
namespace fs = std::filesystem;

namespace {

struct StoresDir {
    fs::path path = fs::temp_directory_path() / ("corvane-stores-" + new_uuid_v4());
    StoresDir() { fs::create_directories(path); }
    ~StoresDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void put_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string golden_store(const std::string& name) {
    return bytes_of(fs::path(CORVANE_TEST_DATA) / "stores" / name);
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

mode_t mode_bits(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// What must stay the same when a store leaves a file untouched.
struct FileIdentity {
    ino_t inode;
    timespec mtime;
    std::string bytes;
};
FileIdentity identity_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return {st.st_ino, st.st_mtim, bytes_of(p)};
}
void expect_untouched(const FileIdentity& before, const fs::path& p) {
    const FileIdentity after = identity_of(p);
    EXPECT_EQ(after.inode, before.inode) << p;
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec) << p;
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec) << p;
    EXPECT_EQ(after.bytes, before.bytes) << p;
}

HostEntry host(std::string id, std::string name = "n",
               std::optional<std::string> jump = std::nullopt) {
    HostEntry h{std::move(id), std::move(name), "h", 22, "u", AuthRef::password()};
    h.jump_host_id = std::move(jump);
    return h;
}

template <class T>
std::string text_of(const Result<T>& r) {
    return r ? std::string("ok") : r.error().to_string();
}

// Saves two records into a fresh nested folder, replaces the first, then
// deletes both, checking the file's bytes at each step.
template <class T>
void check_store_lifecycle(const std::vector<T>& two, T first_changed, const std::string& stem,
                           mode_t file_mode) {
    SCOPED_TRACE(stem);
    StoresDir tmp;
    const fs::path dir = tmp.path / "xdg" / "com.corvane.app";
    RecordStore<T> store{dir};

    auto empty = store.list();
    ASSERT_TRUE(empty) << empty.error().to_string();
    EXPECT_TRUE(empty->empty());
    auto removed = store.remove(two[0].id);
    ASSERT_TRUE(removed);
    EXPECT_FALSE(*removed);
    EXPECT_FALSE(fs::exists(dir)) << "a delete that removes nothing creates nothing";

    ASSERT_TRUE(store.upsert(two[0]));
    EXPECT_EQ(bytes_of(store.path()), golden_store(stem + "-1.json"));
    EXPECT_EQ(mode_bits(dir), 0700u);
    EXPECT_EQ(mode_bits(store.path()), file_mode);
    ASSERT_TRUE(store.upsert(two[1]));
    EXPECT_EQ(bytes_of(store.path()), golden_store(stem + "-2.json"));
    EXPECT_EQ(*store.list(), two);

    // Replacing keeps the record's place.
    ASSERT_TRUE(store.upsert(first_changed));
    EXPECT_EQ(*store.list(), (std::vector<T>{first_changed, two[1]}));

    EXPECT_EQ(store.remove(two[0].id), Result<bool>(true));
    EXPECT_EQ(*store.list(), (std::vector<T>{two[1]}));
    EXPECT_EQ(store.remove(two[1].id), Result<bool>(true));
    EXPECT_EQ(bytes_of(store.path()), "[]");
    EXPECT_EQ(names_in(dir), (std::set<std::string>{stem + ".json", stem + ".json.lock"}))
        << "no temporary file is left";
}

}  // namespace

TEST(RecordStores, LifecycleWritesTheRecordFileLayout) {
    HostEntry a{"a", "web", "web.example.net", 22, "deploy", AuthRef::key("k1")};
    a.jump_host_id = "b";
    a.connect_snippet_id = "";
    HostEntry b{"b", "bastion", "10.0.0.1", 2222, "root", AuthRef::password(), "s3cret"};
    HostEntry a2 = a;
    a2.port = 2200;
    ASSERT_NO_FATAL_FAILURE(check_store_lifecycle<HostEntry>({a, b}, a2, "hosts", 0600));

    ForwardRule f1{"f1", "db", "a", ForwardKind::Local, "127.0.0.1", 5433, "localhost", 5432, true};
    ForwardRule f2{"f2", "web", "b", ForwardKind::Remote, "0.0.0.0", 0, "127.0.0.1", 3000, false};
    ForwardRule f1b = f1;
    f1b.enabled = false;
    ASSERT_NO_FATAL_FAILURE(check_store_lifecycle<ForwardRule>({f1, f2}, f1b, "forwards", 0644));

    Snippet s1{"s1", "uptime", "uptime"};
    Snippet s2{"s2", "tail", "tail -f \"/var/log/syslog\"\t# \xC3\xBC"};
    ASSERT_NO_FATAL_FAILURE(check_store_lifecycle<Snippet>(
        {s1, s2}, Snippet{"s1", "up", "uptime -p"}, "snippets", 0644));
}

TEST(RecordStores, AWholeListWriteReplacesEvenAMalformedFile) {
    // A downloaded list replaces the local one whatever it held.
    StoresDir tmp;
    const fs::path hosts = tmp.path / "hosts.json";
    put_bytes(hosts, "[{");
    ASSERT_TRUE(record_store::write(hosts, std::vector<HostEntry>{host("c")}));
    EXPECT_EQ(*HostVault{tmp.path}.list(), std::vector<HostEntry>{host("c")});
}

TEST(RecordStores, EmptyIdGetsAFreshOneAndOthersAreKept) {
    StoresDir tmp;
    HostVault vault{tmp.path};
    auto first = HostVault{tmp.path}.upsert(host(""));
    auto second = vault.upsert(host(""));
    ASSERT_TRUE(first && second);
    for (const auto& id : {first->id, second->id}) {
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '4');
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    }
    EXPECT_NE(first->id, second->id);
    auto odd = vault.upsert(host("not a uuid"));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->id, "not a uuid");
    auto stored = vault.list();
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (std::vector<HostEntry>{*first, *second, *odd}));
}

TEST(RecordStores, ATrailingLineFeedAfterTheArrayLoadsAsEmpty) {
    StoresDir tmp;
    for (const char* text : {"[]\n", " \r\n\t[ ]\n\n"}) {
        put_bytes(tmp.path / "hosts.json", text);
        auto hosts = HostVault{tmp.path}.list();
        ASSERT_TRUE(hosts) << hosts.error().to_string();
        EXPECT_TRUE(hosts->empty());
    }
}

TEST(RecordStores, RepeatedIdsFindFirstReplaceFirstDeleteAll) {
    StoresDir tmp;
    HostVault vault{tmp.path};
    ASSERT_TRUE(record_store::write<HostEntry>(vault.path(),
                                               {host("a", "one"), host("b"), host("a", "two")}));

    EXPECT_EQ(vault.find("a")->value().name, "one");
    ASSERT_TRUE(vault.upsert(host("a", "three")));
    EXPECT_EQ(*vault.list(),
              (std::vector<HostEntry>{host("a", "three"), host("b"), host("a", "two")}));
    EXPECT_EQ(vault.remove("a"), Result<bool>(true));
    EXPECT_EQ(*vault.list(), (std::vector<HostEntry>{host("b")}));
}

TEST(RecordStores, DeleteOfAnUnknownIdLeavesTheFileUntouched) {
    StoresDir tmp;
    const fs::path hosts = tmp.path / "hosts.json";
    // Hand-written layout that a rewrite would change.
    put_bytes(
        hosts,
        R"([{"id":"a","name":"n","host":"h","port":22,"username":"u","auth":{"type":"password"}}])"
        "\n");
    const FileIdentity before = identity_of(hosts);
    EXPECT_EQ(HostVault{tmp.path}.remove("A"), Result<bool>(false));
    EXPECT_EQ(HostVault{tmp.path}.remove(""), Result<bool>(false));
    expect_untouched(before, hosts);
}

TEST(RecordStores, JumpHostValidation) {
    const std::vector<HostEntry> stored = {
        host("b", "n", "a"),  // names the entry being saved as its jump host
        host("c"), host("d", "n", "c"),
        host("e", "n", ""),  // a present but empty jump host still counts
    };
    const struct {
        std::optional<std::string> jump;
        std::string expected;
    } cases[] = {
        {std::nullopt, "ok"},
        {"c", "ok"},
        {"a", "vault error: jump host cannot be the host itself"},
        {"zz", "vault error: jump host not found: zz"},
        {"", "vault error: jump host not found: "},
        {"C", "vault error: jump host not found: C"},
        {"b", "vault error: jump host cycle is not allowed"},
        {"d",
         "vault error: only a single jump hop is supported: the jump host itself has a jump host"},
        {"e",
         "vault error: only a single jump hop is supported: the jump host itself has a jump host"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(validate_jump_host(stored, host("a", "n", c.jump))), c.expected)
            << c.jump.value_or("<none>");
    }
    // An empty jump host id is found when a stored host has the empty id.
    EXPECT_EQ(text_of(validate_jump_host({host("")}, host("a", "n", ""))), "ok");
}

TEST(RecordStores, AFailedCheckInsideAnUpdateWritesNothing) {
    StoresDir tmp;
    HostVault vault{tmp.path};
    ASSERT_TRUE(vault.upsert(host("b", "n", "c")));
    const FileIdentity before = identity_of(vault.path());
    auto saved = vault.update([](std::vector<HostEntry>& hosts) -> Result<bool> {
        HostEntry entry = host("a", "n", "b");
        if (auto v = validate_jump_host(hosts, entry); !v) return fail(v.error());
        upsert_by_id(hosts, entry);
        return true;
    });
    ASSERT_FALSE(saved);
    EXPECT_EQ(
        saved.error().to_string(),
        "vault error: only a single jump hop is supported: the jump host itself has a jump host");
    expect_untouched(before, vault.path());
}

TEST(RecordStores, AMalformedFileFailsEveryOperationAndIsKept) {
    const struct {
        const char* name;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"empty", "", "json error: EOF while parsing a value at line 1 column 0"},
        {"line feed only", "\n", "json error: EOF while parsing a value at line 2 column 0"},
        {"byte-order mark", "\xEF\xBB\xBF[]", "json error: expected value at line 1 column 1"},
        {"trailing text", "[]\n[]", "json error: trailing characters at line 2 column 1"},
        {"invalid UTF-8", "[{\"id\":\"\xC3\x28\"}]",
         "io error: stream did not contain valid UTF-8"},
        {"duplicate key",
         R"([{"id":"a","name":"n","host":"h","port":22,"name":"m","username":"u","auth":{"type":"password"}}])",
         "json error: duplicate field `name` at line 1 column 49"},
        {"not an array", R"({"id":"a"})",
         "json error: invalid type: map, expected a sequence at line 1 column 0"},
        {"wrong member type",
         R"([{"id":"a","name":"n","host":"h","port":"22","username":"u","auth":{"type":"password"}}])",
         "json error: invalid type: string \"22\", expected u16 at line 1 column 44"},
        {"one bad record of two",
         "[\n  "
         "{\"id\":\"ok\",\"name\":\"n\",\"host\":\"h\",\"port\":22,\"username\":\"u\",\"auth\":{"
         "\"type\":\"password\"}},\n  {\"id\":\"x\"}\n]",
         "json error: missing field `name` at line 3 column 12"},
    };
    using Op = std::function<std::string(const fs::path&)>;
    const std::pair<const char*, Op> operations[] = {
        {"load", [](const fs::path& d) { return text_of(HostVault{d}.list()); }},
        {"find", [](const fs::path& d) { return text_of(HostVault{d}.find("a")); }},
        {"upsert", [](const fs::path& d) { return text_of(HostVault{d}.upsert(host("a"))); }},
        {"upsert new", [](const fs::path& d) { return text_of(HostVault{d}.upsert(host(""))); }},
        {"delete", [](const fs::path& d) { return text_of(HostVault{d}.remove("a")); }},
        {"update",
         [](const fs::path& d) {
             return text_of(HostVault{d}.update([](auto&) -> Result<bool> { return true; }));
         }},
    };
    StoresDir tmp;
    const fs::path file = tmp.path / "hosts.json";
    for (const auto& c : cases) {
        put_bytes(file, c.bytes);
        const FileIdentity before = identity_of(file);
        for (const auto& [op_name, op] : operations)
            EXPECT_EQ(op(tmp.path), c.expected) << c.name << " / " << op_name;
        expect_untouched(before, file);
    }
}

TEST(RecordStores, AFolderStandingForTheFileFailsAsIo) {
    StoresDir tmp;
    fs::create_directory(tmp.path / "snippets.json");
    SnippetStore store{tmp.path};
    EXPECT_EQ(text_of(store.list()), "io error: Is a directory (os error 21)");
    EXPECT_EQ(text_of(store.upsert(Snippet{"s", "n", "c"})),
              "io error: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(tmp.path / "snippets.json"));
}

TEST(RecordStores, AFailedWriteReportsAndKeepsThePreviousFile) {
    StoresDir tmp;
    HostVault vault{tmp.path};
    ASSERT_TRUE(vault.upsert(host("a")));
    const std::string before = bytes_of(vault.path());

    // The replacement cannot be written (a file-size limit holds for root
    // too), or the file's lock cannot be taken (a folder in its place).
    {
        FileSizeLimit tiny(1);
        EXPECT_EQ(text_of(vault.upsert(host("b"))), "io error: File too large (os error 27)");
        EXPECT_EQ(text_of(vault.remove("a")), "io error: File too large (os error 27)");
        EXPECT_EQ(text_of(record_store::write<HostEntry>(vault.path(), {})),
                  "io error: File too large (os error 27)");
    }
    EXPECT_EQ(names_in(tmp.path), (std::set<std::string>{"hosts.json", "hosts.json.lock"}));
    fs::remove(tmp.path / "hosts.json.lock");
    fs::create_directory(tmp.path / "hosts.json.lock");
    EXPECT_EQ(text_of(vault.upsert(host("b"))), "io error: Is a directory (os error 21)");
    EXPECT_EQ(text_of(record_store::write<HostEntry>(vault.path(), {})),
              "io error: Is a directory (os error 21)");
    EXPECT_EQ(bytes_of(vault.path()), before);
    fs::remove(tmp.path / "hosts.json.lock");

    // Text that JSON cannot carry fails before anything is written.
    EXPECT_EQ(text_of(vault.upsert(host("c", "bad \xFF name"))),
              "json error: invalid UTF-8 byte at index 4: 0xFF");
    EXPECT_EQ(bytes_of(vault.path()), before);
    EXPECT_EQ(names_in(tmp.path), (std::set<std::string>{"hosts.json", "hosts.json.lock"}));
}

TEST(RecordStores, ConcurrentSavesFromSeparateStoreValuesLoseNothing) {
    StoresDir tmp;
    constexpr int kPerThread = 200;
    auto saver = [&](char tag) {
        HostVault vault{tmp.path};  // each thread its own copy of the handle
        for (int i = 0; i < kPerThread; ++i) {
            auto r = vault.upsert(host(tag + std::to_string(i)));
            ASSERT_TRUE(r) << r.error().to_string();
        }
    };
    std::thread t1(saver, 'x');
    std::thread t2(saver, 'y');
    t1.join();
    t2.join();
    auto hosts = HostVault{tmp.path}.list();
    ASSERT_TRUE(hosts) << hosts.error().to_string();
    ASSERT_EQ(hosts->size(), 2u * kPerThread);
    std::set<std::string> ids;
    for (const auto& h : *hosts) ids.insert(h.id);
    EXPECT_EQ(ids.size(), 2u * kPerThread);
}
