#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "keys/key_generation.h"
#include "keys/key_store.h"
#include "keys/openssh_key.h"
#include "test_util.h"

using namespace corvane;
using namespace corvane::testing;

namespace {

std::size_t files_in(const fs::path& dir) {
    if (!fs::exists(dir)) return 0;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

mode_t permission_bits(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

OpensshPrivateKey plain_ed25519() {
    auto key = generate_ed25519();
    EXPECT_TRUE(key);
    return plain_openssh_key(*key);
}

const std::string kEntryA =
    R"({"id":"a","name":"A","keyType":"ssh-ed25519","publicKeyOpenssh":"ssh-ed25519 AAAA","hasPassphrase":false})";
const std::string kEntryB =
    R"({"id":"b","name":"B","keyType":"ssh-rsa","publicKeyOpenssh":"ssh-rsa BBBB","hasPassphrase":true})";

}  // namespace

TEST(KeyStore, FirstKeyCreatesFolderFileAndList) {
    TempDir tmp;
    const fs::path data = tmp / "data";
    KeyStore store{data};
    auto empty = store.list();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(store.find("x"), Result<std::optional<KeyEntry>>(std::nullopt));
    EXPECT_FALSE(fs::exists(data));

    const OpensshPrivateKey key = plain_ed25519();
    auto entry = store.store("my key", key);
    ASSERT_TRUE(entry) << entry.error().to_string();
    EXPECT_EQ(entry->id.size(), 36u);
    EXPECT_EQ(entry->name, "my key");
    EXPECT_EQ(entry->key_type, "ssh-ed25519");
    EXPECT_FALSE(entry->has_passphrase);
    EXPECT_EQ(permission_bits(data / "keys"), 0700u);
    EXPECT_EQ(permission_bits(data / "keys" / entry->id), 0600u);
    EXPECT_EQ(read_file(data / "keys" / entry->id), openssh_pem(key).get());

    // The list file's exact layout.
    EXPECT_EQ(read_file(data / "keys.json"), "[\n  {\n    \"id\": \"" + entry->id +
                                                 "\",\n    \"name\": \"my key\",\n    \"keyType\": "
                                                 "\"ssh-ed25519\",\n    \"publicKeyOpenssh\": \"" +
                                                 entry->public_key_openssh +
                                                 "\",\n    \"hasPassphrase\": false\n  }\n]");
    auto found = store.find(entry->id);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(**found, *entry);
}

TEST(KeyStore, ReadsListFiles) {
    const struct {
        std::string text;
        std::string outcome;  // ids read, or the error text
    } cases[] = {
        {"[]", ""},
        {"[] \t\r\n", ""},
        {"[" + kEntryA + "," + kEntryB + "]", "a b"},
        {R"([["a","A","ssh-ed25519","ssh-ed25519 AAAA",false]])", "a"},
        {"[" + kEntryA.substr(0, kEntryA.size() - 1) + R"(,"color":"red"}])", "a"},
        {"", "json error: EOF while parsing a value at line 1 column 0"},
        {"[]x", "json error: trailing characters at line 1 column 3"},
        {R"([{"id":"a","name":"A","keyType":"t","publicKeyOpenssh":"p"}])",
         "json error: missing field `hasPassphrase` at line 1 column 59"},
        {R"([{"id":"a","name":"A","keyType":"t","publicKeyOpenssh":"p","hasPassphrase":"false"}])",
         "json error: invalid type: string \"false\", expected a boolean at line 1 column 82"},
        {R"([{"id":"a","id":"b","name":"A","keyType":"t","publicKeyOpenssh":"p","hasPassphrase":false}])",
         "json error: duplicate field `id` at line 1 column 15"},
        {R"([["a","A","t","p"]])",
         "json error: invalid length 4, expected struct KeyEntry with 5 elements at line 1 column "
         "18"},
        {R"({"id":"a"})", "json error: invalid type: map, expected a sequence at line 1 column 0"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(dir / "keys.json", c.text);
        auto read = load_key_entries(dir.path());
        std::string outcome;
        if (read) {
            for (const auto& e : *read) outcome += (outcome.empty() ? "" : " ") + e.id;
        } else {
            outcome = read.error().to_string();
        }
        EXPECT_EQ(outcome, c.outcome);
    }
}

TEST(KeyStore, ExtraMembersAreDroppedOnTheNextWrite) {
    TempDir dir;
    write_file(dir / "keys.json",
               "[" + kEntryA.substr(0, kEntryA.size() - 1) + R"(,"color":"red"}])");
    auto entry = store_key(dir.path(), "n", plain_ed25519());
    ASSERT_TRUE(entry);
    const std::string text = read_file(dir / "keys.json");
    EXPECT_EQ(text.find("color"), std::string::npos);
    auto list = load_key_entries(dir.path());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, "a");
    EXPECT_EQ((*list)[1], *entry);
}

TEST(KeyStore, DuplicateIdsFindTheFirstAndDeleteAll) {
    TempDir dir;
    const std::string a2 =
        R"({"id":"a","name":"second","keyType":"t","publicKeyOpenssh":"p","hasPassphrase":true})";
    write_file(dir / "keys.json", "[" + kEntryA + "," + kEntryB + "," + a2 + "]");
    fs::create_directories(dir / "keys");
    write_file(dir / "keys" / "a", "key");
    auto found = find_key_entry(dir.path(), "a");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->name, "A");
    EXPECT_EQ(find_key_entry(dir.path(), "A"), Result<std::optional<KeyEntry>>(std::nullopt));

    EXPECT_EQ(delete_key_entry(dir.path(), "a"), Result<bool>(true));
    auto left = load_key_entries(dir.path());
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ((*left)[0].id, "b");
    EXPECT_FALSE(fs::exists(dir / "keys" / "a"));
    // The key file of b was already gone: still removed from the list.
    EXPECT_EQ(delete_key_entry(dir.path(), "b"), Result<bool>(true));
    EXPECT_EQ(read_file(dir / "keys.json"), "[]");
    EXPECT_EQ(delete_key_entry(dir.path(), "b"), Result<bool>(false));
}

TEST(KeyStore, DeletingAnUnknownIdWritesNothing) {
    TempDir dir;
    const std::string text = "[\n" + kEntryA + "  ]  ";
    write_file(dir / "keys.json", text);
    EXPECT_EQ(delete_key_entry(dir.path(), "zzz"), Result<bool>(false));
    EXPECT_EQ(read_file(dir / "keys.json"), text);
    // And with no list at all, none is created.
    TempDir empty;
    EXPECT_EQ(delete_key_entry(empty.path(), "zzz"), Result<bool>(false));
    EXPECT_FALSE(fs::exists(empty / "keys.json"));
}

TEST(KeyStore, MalformedListFailsEveryOperationAndIsKept) {
    TempDir dir;
    write_file(dir / "keys.json", "[{]");
    const std::string expected = "json error: key must be a string at line 1 column 3";
    EXPECT_EQ(load_key_entries(dir.path()).error().to_string(), expected);
    EXPECT_EQ(find_key_entry(dir.path(), "a").error().to_string(), expected);
    EXPECT_EQ(delete_key_entry(dir.path(), "a").error().to_string(), expected);
    auto stored = store_key(dir.path(), "n", plain_ed25519());
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().to_string(), expected);
    // The key file written before the list is gone again.
    EXPECT_EQ(files_in(dir / "keys"), 0u);
    EXPECT_EQ(read_file(dir / "keys.json"), "[{]");
}

TEST(KeyStore, HostileIdsTouchNothing) {
    TempDir dir;
    const fs::path data = dir / "data";
    fs::create_directories(data / "keys" / "a");
    write_file(data / "victim", "keep");
    write_file(dir / "x", "keep");
    write_file(data / "keys" / "a" / "b", "keep");
    std::string list = "[";
    const std::vector<std::string> ids = {
        "../x", "a/b", "..", "", ".", "..\\victim", std::string("a\0b", 3), "../../x"};
    for (const auto& id : ids) {
        if (list.size() > 1) list += ",";
        list += nlohmann::json(nlohmann::json::array({id, "n", "t", "p", false})).dump();
    }
    list += "]";
    write_file(data / "keys.json", list);
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        auto path = key_file_path(data, id);
        ASSERT_FALSE(path);
        EXPECT_EQ(path.error().to_string(), "vault error: invalid key id: " + id);
        auto deleted = delete_key_entry(data, id);
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error().to_string(), "vault error: invalid key id: " + id);
    }
    EXPECT_EQ(read_file(data / "keys.json"), list);
    EXPECT_EQ(read_file(data / "victim"), "keep");
    EXPECT_EQ(read_file(dir / "x"), "keep");
    EXPECT_EQ(read_file(data / "keys" / "a" / "b"), "keep");
    EXPECT_EQ(key_file_path(data, "0b5c-id.with dots").value(),
              data / "keys" / "0b5c-id.with dots");
}

TEST(KeyStore, SyncedKeysFromValues) {
    const auto value = [](const std::string& text) { return nlohmann::json::parse(text); };
    const std::string full =
        R"({"id":"a","name":"A","keyType":"ssh-ed25519","publicKeyOpenssh":"ssh-ed25519 AAAA","hasPassphrase":false,"privateKeyOpenssh":"PEM","extra":1})";
    auto ok = synced_keys_from_values({value(full), value(full)});
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->size(), 2u);
    EXPECT_EQ((*ok)[0].entry.key_type, "ssh-ed25519");
    EXPECT_EQ((*ok)[0].private_key_openssh.get(), "PEM");
    EXPECT_EQ(
        to_value((*ok)[0]).dump(),
        R"({"hasPassphrase":false,"id":"a","keyType":"ssh-ed25519","name":"A","privateKeyOpenssh":"PEM","publicKeyOpenssh":"ssh-ed25519 AAAA"})");

    const struct {
        std::string second;
        std::string error;
    } faults[] = {
        {R"({"id":"a","name":"A","keyType":"t","publicKeyOpenssh":"p","hasPassphrase":false})",
         "missing field `privateKeyOpenssh`"},
        {R"({"id":"a","name":"A","keyType":"t","publicKeyOpenssh":"p","hasPassphrase":"no","privateKeyOpenssh":"k"})",
         "invalid type: string \"no\", expected a boolean"},
        {R"(["a","A","t","p",false,"k"])", "invalid type: sequence, expected struct SyncedKey"},
        {R"("a")", "invalid type: string \"a\", expected struct SyncedKey"},
    };
    for (const auto& f : faults) {
        auto r = synced_keys_from_values({value(full), value(f.second)});
        ASSERT_FALSE(r) << f.second;
        EXPECT_EQ(r.error().to_string(), f.error);
    }
}
