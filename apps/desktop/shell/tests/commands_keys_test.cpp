#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "command_fixture.h"
#include "temp_dir.h"

using corvane::test::CommandFixture;
using corvane::test::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

json generate(CommandFixture& f, const std::string& name, const json& passphrase = nullptr) {
    return f.ok("keys_generate", {{"name", name}, {"kind", "ed25519"}, {"passphrase", passphrase}});
}

TEST(KeyCommands, GenerateExportImportDelete) {
    CommandFixture f;
    TempDir out;
    EXPECT_EQ(f.call("keys_list", "{}"), "ok []");

    const json made = generate(f, "laptop");
    EXPECT_EQ(made["name"], "laptop");
    EXPECT_EQ(made["keyType"], "ssh-ed25519");
    EXPECT_EQ(made["hasPassphrase"], false);
    EXPECT_TRUE(made["publicKeyOpenssh"].get<std::string>().starts_with("ssh-ed25519 "));
    const std::string id = made["id"];
    EXPECT_TRUE(f.exists("keys/" + id));
    EXPECT_EQ(f.ok("keys_list", json::object()).back(), made);
    EXPECT_EQ(f.syncs(), 1u);

    // Export copies the private-key file byte for byte and replaces a file.
    out.write("exported", "old contents");
    const std::string dest = (out.path() / "exported").string();
    EXPECT_EQ(f.call("keys_export", json{{"id", id}, {"destPath", dest}}), "ok null");
    EXPECT_EQ(out.read("exported"), f.read("keys/" + id));
    EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The exported file imports as a new key with the same public key.
    const json imported = f.ok("keys_import", {{"name", "again"}, {"path", dest}});
    EXPECT_NE(imported["id"], made["id"]);
    EXPECT_EQ(imported["publicKeyOpenssh"], made["publicKeyOpenssh"]);
    EXPECT_EQ(f.ok("keys_list", json::object()), json::array({made, imported}));
    EXPECT_EQ(f.syncs(), 2u);

    EXPECT_EQ(f.call("keys_delete", json{{"id", id}}), "ok true");
    EXPECT_FALSE(f.exists("keys/" + id));
    EXPECT_EQ(f.syncs(), 3u);
    const std::string list = f.read("keys.json");
    EXPECT_EQ(f.call("keys_delete", json{{"id", id}}), "ok false");
    EXPECT_EQ(f.read("keys.json"), list);
    EXPECT_EQ(f.syncs(), 3u);

    // An entry whose file is already gone still goes, and counts as a change.
    fs::remove(f.dir() / "keys" / imported["id"].get<std::string>());
    EXPECT_EQ(f.call("keys_delete", json{{"id", imported["id"]}}), "ok true");
    EXPECT_EQ(f.call("keys_list", "{}"), "ok []");
    EXPECT_EQ(f.syncs(), 4u);
}

TEST(KeyCommands, APassphraseProtectedKeyIsExportedProtected) {
    CommandFixture f;
    TempDir out;
    const json made = generate(f, "locked", "pw");
    EXPECT_EQ(made["hasPassphrase"], true);
    const std::string dest = (out.path() / "k").string();
    EXPECT_EQ(f.call("keys_export", json{{"id", made["id"]}, {"destPath", dest}}), "ok null");
    EXPECT_EQ(out.read("k"), f.read("keys/" + made["id"].get<std::string>()));
    // Without the passphrase it does not import.
    EXPECT_TRUE(f.call("keys_import", json{{"name", "x"}, {"path", dest}})
                    .starts_with("err \"key error: "));
    EXPECT_EQ(
        f.ok("keys_import", {{"name", "x"}, {"path", dest}, {"passphrase", "pw"}})["hasPassphrase"],
        false);
}

TEST(KeyCommands, FailuresChangeNothingAndAskForNoSync) {
    CommandFixture f;
    TempDir out;
    const json made = generate(f, "k");
    const std::string id = made["id"];
    out.write("not-a-key", "hello\n");
    const std::string missing_dir = (out.path() / "nowhere" / "k").string();
    const std::string before = f.read("keys.json");

    struct Case {
        const char* name;
        json args;
        std::string answer;  // exact, or a prefix when it ends with "..."
    };
    const Case cases[] = {
        {"keys_generate",
         {{"name", "n"}},
         "err \"invalid args `kind` for command `keys_generate`: "
         "command keys_generate missing required key kind\""},
        {"keys_generate",
         {{"name", "n"}, {"kind", "rsa"}, {"rsaBits", -1}},
         "err \"invalid args `rsaBits` for command `keys_generate`: invalid value: integer `-1`, "
         "expected u64\""},
        {"keys_generate",
         {{"name", "n"}, {"kind", "rsa"}, {"rsaBits", 2048.5}},
         "err \"invalid args `rsaBits` for command `keys_generate`: invalid type: floating point "
         "`2048.5`, expected u64\""},
        {"keys_generate", {{"name", "n"}, {"kind", "dsa"}}, R"(err "unknown key kind: dsa")"},
        {"keys_import",
         {{"name", "n"}, {"path", (out.path() / "not-a-key").string()}},
         "err \"key error: ..."},
        {"keys_import", {{"name", "n"}, {"path", missing_dir}}, "err \"key error: ..."},
        {"keys_export",
         {{"id", "nope"}, {"destPath", missing_dir}},
         R"(err "key not found: nope")"},
        {"keys_export",
         {{"id", id}, {"destPath", missing_dir}},
         R"x(err "No such file or directory (os error 2)")x"},
        // A destination the system would read shorter, or one relative to
        // wherever the process started, is refused before anything is touched.
        {"keys_export",
         {{"id", id}, {"destPath", (out.path() / "rel").string() + std::string(1, '\0') + "ative"}},
         R"(err "path holds a NUL byte")"},
        {"keys_export",
         {{"id", id}, {"destPath", "relative"}},
         R"(err "path must be absolute: relative")"},
        {"keys_export", {{"id", "nope"}, {"destPath", ""}}, R"(err "path must be absolute: ")"},
        {"keys_import",
         {{"name", "n"}, {"path", (out.path() / "not-a-key").string() + std::string(1, '\0')}},
         R"(err "key error: path holds a NUL byte")"},
        {"keys_import",
         {{"name", "n"}, {"path", "not-a-key"}},
         R"(err "key error: path must be absolute: not-a-key")"},
        {"keys_import",
         {{"name", "n"}, {"path", out.path().string()}},
         "err \"key error: not a regular file: " + out.path().string() + "\""},
        {"keys_export",
         {{"id", id}},
         "err \"invalid args `destPath` for command `keys_export`: "
         "command keys_export missing required key destPath\""},
        {"keys_delete",
         {{"id", 7}},
         "err \"invalid args `id` for command `keys_delete`: invalid "
         "type: integer `7`, expected a string\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (" " + c.args.dump()));
        const std::string answer = f.call(c.name, c.args);
        if (c.answer.ends_with("...")) {
            EXPECT_TRUE(answer.starts_with(c.answer.substr(0, c.answer.size() - 3))) << answer;
        } else {
            EXPECT_EQ(answer, c.answer);
        }
        EXPECT_EQ(f.read("keys.json"), before);
        EXPECT_EQ(f.syncs(), 1u);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir() / "keys"), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(out.path() / "rel"));

    // The key file is gone: the copy fails with the system's text alone.
    fs::remove(f.dir() / "keys" / id);
    EXPECT_EQ(f.call("keys_export", json{{"id", id}, {"destPath", (out.path() / "k").string()}}),
              R"x(err "No such file or directory (os error 2)")x");

    // A malformed keys.json fails every command with its text.
    f.write("keys.json", "{");
    for (const char* name : {"keys_list", "keys_delete", "keys_export"}) {
        EXPECT_TRUE(f.call(name, json{{"id", id}, {"destPath", (out.path() / "x").string()}})
                        .starts_with("err \"json error: "))
            << name;
    }
    EXPECT_EQ(f.syncs(), 1u);
}

// keys.json that cannot take the new entry: the generated or imported
// key's file goes again, so no private key stays behind unlisted. Both
// ways fail for root too.
TEST(KeyCommands, AKeyThatCannotBeListedLeavesNoFile) {
    struct Way {
        const char* name;
        std::function<void(CommandFixture&)> spoil;
        std::string answer;
    };
    const Way ways[] = {
        {"a folder as keys.json",
         [](CommandFixture& f) {
             fs::remove(f.dir() / "keys.json");
             fs::create_directories(f.dir() / "keys.json" / "x");
         },
         R"x(err "io error: Is a directory (os error 21)")x"},
        {"a malformed keys.json", [](CommandFixture& f) { f.write("keys.json", "[1"); },
         "err \"json error: ..."},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        CommandFixture f;
        TempDir out;
        const json made = generate(f, "k");
        const std::string dest = (out.path() / "k").string();
        ASSERT_EQ(f.call("keys_export", json{{"id", made["id"]}, {"destPath", dest}}), "ok null");
        ASSERT_EQ(f.call("keys_delete", json{{"id", made["id"]}}), "ok true");
        ASSERT_TRUE(fs::is_empty(f.dir() / "keys"));
        way.spoil(f);
        const std::size_t syncs = f.syncs();

        const std::string answers[] = {
            f.call("keys_generate", json{{"name", "g"}, {"kind", "ed25519"}}),
            f.call("keys_generate", json{{"name", "r"}, {"kind", "rsa"}, {"rsaBits", 1024}}),
            f.call("keys_import", json{{"name", "i"}, {"path", dest}}),
        };
        for (const auto& answer : answers) {
            if (way.answer.ends_with("..."))
                EXPECT_TRUE(answer.starts_with(way.answer.substr(0, way.answer.size() - 3)))
                    << answer;
            else
                EXPECT_EQ(answer, way.answer);
        }
        EXPECT_TRUE(fs::is_empty(f.dir() / "keys"));
        EXPECT_EQ(f.syncs(), syncs);
    }
}

}  // namespace
