/*
 * Checks that a key-sync pull writes each pulled private key as its own 0600 file under keys/ and
 * rewrites keys.json without private keys, while leaving every other entry in the data directory
 * alone. KeyFolderWorld extends SyncWorld with a local unsynced key, a file that is no key, a
 * subfolder and a link named like a server key that points outside the directory. Each test seeds
 * the server's collection, calls sync, then compares files, modes and directory listings. A later
 * list without a key removes that key's file only, a second account's pull deletes nothing, and
 * one bad entry fails the whole list with nothing written.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sync_world.h"
#include "temp_dir.h"

using corvane::test::run_output;
using corvane::test::SyncWorld;
using corvane::test::TempDir;
using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace {

// A key pair made by ssh-keygen: the private-key file's text and the
// public line.
struct KeyPair {
    // The private-key file exactly as ssh-keygen wrote it, compared byte for byte with what the
    // pull writes.
    std::string private_text;
    std::string public_line;
};

// Uses an empty passphrase and an empty comment, so ssh-keygen -y later prints exactly the public
// line plus a newline.
KeyPair make_key(const TempDir& tmp, const std::string& name) {
    const fs::path path = tmp.path() / name;
    run_output("ssh-keygen -q -t ed25519 -N '' -C '' -f '" + path.string() + "'");
    std::string pub = tmp.read(name + ".pub");
    while (!pub.empty() && (pub.back() == '\n' || pub.back() == ' ')) pub.pop_back();
    return {tmp.read(name), pub};
}

// One entry as the server's collection holds it, private key included; hasPassphrase is false
// because make_key uses -N ''.
json synced(const std::string& id, const KeyPair& key) {
    return {{"id", id},
            {"name", "Key " + id},
            {"keyType", "ssh-ed25519"},
            {"publicKeyOpenssh", key.public_line},
            {"hasPassphrase", false},
            {"privateKeyOpenssh", key.private_text}};
}

// keys.json as the pull writes it: the entries without their private keys.
std::string key_list(const std::vector<json>& keys) {
    // ordered_json keeps insertion order, so dump(2) gives the same field order and two-space
    // indent that the pull writes. The comparison with keys.json is byte exact.
    ordered_json list = ordered_json::array();
    for (const auto& k : keys)
        list.push_back({{"id", k["id"]},
                        {"name", k["name"]},
                        {"keyType", k["keyType"]},
                        {"publicKeyOpenssh", k["publicKeyOpenssh"]},
                        {"hasPassphrase", k["hasPassphrase"]}});
    return list.dump(2);
}

// lstat reports a link's own mode rather than its target's. If it fails, a test failure is
// recorded and the zeroed struct yields mode 0.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

// Every entry below `dir`: its kind and mode, a file's bytes, a link's
// target.
std::map<std::string, std::string> listing(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const unsigned mode = mode_of(e.path());
        // The full mode, type bits included, so a file replaced by a link or folder changes the
        // entry.
        std::string what = std::to_string(mode);
        if (S_ISREG(mode)) {
            std::ifstream in(e.path(), std::ios::binary);
            what += " " + std::string(std::istreambuf_iterator<char>(in), {});
        }
        if (S_ISLNK(mode)) what += " -> " + fs::read_symlink(e.path()).string();
        // Keyed by relative path, so two listings compare equal whatever order the iterator visits
        // entries in.
        out[fs::relative(e.path(), dir).string()] = what;
    }
    return out;
}

// A data directory that holds more than synced keys: a local key never
// synced, a file that is no key, a folder, and a link named like a key
// the server will send, pointing outside.
struct KeyFolderWorld : SyncWorld {
    // k1 and k2 are generated in tmp, outside f's data directory.
    KeyFolderWorld() {
        k1 = make_key(tmp, "k1");
        k2 = make_key(tmp, "k2");
        tmp.write("outside", "not the app's");
        f.write("keys.json", ordered_json::array({{{"id", "local-1"},
                                                   {"name", "Mine"},
                                                   {"keyType", "ssh-ed25519"},
                                                   {"publicKeyOpenssh", "ssh-ed25519 AAAAlocal"},
                                                   {"hasPassphrase", false}}})
                                 .dump(2));
        f.write("keys/local-1", "LOCAL KEY TEXT");
        f.write("keys/notes.txt", "no key at all");
        f.write("keys/sub/inner", "in a folder");
        // keys/k2 is a link to tmp/outside; a pull that followed it would overwrite "outside".
        fs::create_symlink(tmp.path() / "outside", f.dir() / "keys" / "k2");
    }
    fs::path key(const std::string& id) const { return f.dir() / "keys" / id; }
    void expect_others_untouched() {
        EXPECT_EQ(f.read("keys/local-1"), "LOCAL KEY TEXT");
        EXPECT_EQ(f.read("keys/notes.txt"), "no key at all");
        EXPECT_EQ(f.read("keys/sub/inner"), "in a folder");
        EXPECT_TRUE(fs::is_directory(f.dir() / "keys" / "sub"));
        EXPECT_EQ(tmp.read("outside"), "not the app's");
    }

    TempDir tmp;
    KeyPair k1, k2;
};

TEST(KeySync, APullWritesThePulledKeysAndLeavesEverythingElse) {
    KeyFolderWorld w;
    const std::vector<json> keys = {synced("k1", w.k1), synced("k2", w.k2)};
    w.seed("keys", keys, "2090-01-01T00:00:00Z");
    EXPECT_TRUE(w.sync().starts_with(R"(ok {"action":"pulled")"));

    EXPECT_EQ(w.f.read("keys.json"), key_list(keys));
    for (const auto& [id, pair] : {std::pair{"k1", w.k1}, std::pair{"k2", w.k2}}) {
        SCOPED_TRACE(id);
        // mode_of uses lstat, so a surviving link would show up here as not regular.
        const unsigned mode = mode_of(w.key(id));
        EXPECT_TRUE(S_ISREG(mode)) << "the link at k2 is replaced, not followed";
        // 07777 drops the file-type bits; 0600 is read and write for the owner only.
        EXPECT_EQ(mode & 07777, 0600u);
        EXPECT_EQ(w.f.read("keys/" + std::string(id)), pair.private_text);
        // Deriving the public key from the written file proves the private key arrived intact and
        // usable.
        EXPECT_EQ(run_output("ssh-keygen -y -f '" + w.key(id).string() + "'"),
                  pair.public_line + "\n");
    }
    w.expect_others_untouched();
    // The sync state file is held to the same owner-only permissions as the keys.
    EXPECT_EQ(mode_of(w.f.dir() / "key_sync.json") & 07777, 0600u);

    // The account's newer list lacks k2: its file goes, nothing else.
    w.seed("keys", json::array({synced("k1", w.k1)}), "2091-01-01T00:00:00Z");
    EXPECT_TRUE(w.sync().starts_with(R"(ok {"action":"pulled")"));
    // symlink_status, so a dangling link left at k2 would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(w.key("k2"))));
    EXPECT_EQ(w.f.read("keys/k1"), w.k1.private_text);
    EXPECT_EQ(w.f.read("keys.json"), key_list({synced("k1", w.k1)}));
    w.expect_others_untouched();
}

// What one account synced says nothing about another account's list.
TEST(KeySync, AnotherAccountsPullDeletesNoFile) {
    KeyFolderWorld w;
    w.seed("keys", {synced("k1", w.k1), synced("k2", w.k2)}, "2090-01-01T00:00:00Z");
    EXPECT_TRUE(w.sync().starts_with("ok "));
    // A second user whose list has only k1, with a later timestamp than the first account's pull.
    w.server.add_user("two@example.com", "pw", "tok-2");
    w.server.set_collection("tok-2", "keys", json::array({synced("k1", w.k1)}),
                            "2091-01-01T00:00:00Z");
    EXPECT_TRUE(w.f.call("account_login", json{{"email", "two@example.com"}, {"password", "pw"}})
                    .starts_with("ok "));
    EXPECT_TRUE(w.sync().starts_with(R"(ok {"action":"pulled")"));
    EXPECT_EQ(w.f.read("keys/k2"), w.k2.private_text) << "k2 was never the second account's";
    EXPECT_EQ(w.f.read("keys.json"), key_list({synced("k1", w.k1)}));
    w.expect_others_untouched();
}

TEST(KeySync, AHostileKeyTouchesNothing) {
    SyncWorld w;
    w.f.write("keys.json", "[]");
    const KeyPair key{"PRIVATE", "ssh-ed25519 AAAA"};
    struct Case {
        std::string what;
        json item;
        std::string error;
    };
    std::vector<Case> cases;
    // Traversal, path separators, dot names, empty, an embedded NUL (the length 3 keeps it) and an
    // absolute path.
    for (const std::string& id : std::vector<std::string>{"../x", "a/b", "a\\b", "..", ".", "",
                                                          std::string("a\0b", 3), "/tmp/x"})
        cases.push_back({"id " + json(id).dump(), synced(id, key),
                         "server returned malformed keys: invalid key id: " + id});
    json no_text = synced("k1", key);
    no_text.erase("privateKeyOpenssh");
    cases.push_back({"no private key", no_text,
                     "server returned malformed keys: missing field `privateKeyOpenssh`"});

    // Taken once: every case must leave the directory exactly as it was, keys.json "[]" included.
    const auto before = listing(w.f.dir());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A good key first: the bad one fails the whole list.
        w.seed("keys", json::array({synced("good", key), c.item}), "2090-01-01T00:00:00Z");
        const std::string answer = w.sync();
        ASSERT_TRUE(answer.starts_with("err ")) << answer;
        // substr(4) drops "err "; the rest is the error as a JSON string.
        EXPECT_EQ(json::parse(answer.substr(4)).get<std::string>(), c.error);
        EXPECT_EQ(listing(w.f.dir()), before);
        EXPECT_EQ(w.pulled_events(), 0u);
    }
}

}  // namespace
