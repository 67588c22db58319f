#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "account/account.h"
#include "app/app_state.h"
#include "app/data_dir.h"
#include "app/setup.h"
#include "ipc/dispatcher.h"
#include "temp_dir.h"

namespace corvane::shell {

using corvane::test::TempDir;

namespace {

// ---- data directory ------------------------------------------------------

TEST(DataDir, CandidatesFollowTheChainAndSkipUnusableVariables) {
    struct Case {
        const char* what;
        DataDirEnv env;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"all three",
         {"/x/data", "/home/u", "/run/user/1"},
         {"/x/data/com.corvane.app", "/home/u/.local/share/com.corvane.app",
          "/run/user/1/corvane"}},
        {"relative XDG_DATA_HOME is ignored",
         {"rel/data", "/home/u", std::nullopt},
         {"/home/u/.local/share/com.corvane.app"}},
        {"empty XDG_DATA_HOME is ignored",
         {"", "/home/u", std::nullopt},
         {"/home/u/.local/share/com.corvane.app"}},
        {"no HOME", {std::nullopt, std::nullopt, "/run/user/1"}, {"/run/user/1/corvane"}},
        {"relative HOME and runtime dir", {std::nullopt, "home", "run"}, {}},
        {"nothing set", {}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& p : data_dir_candidates(c.env)) got.push_back(p.string());
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(DataDir, FirstCreatableCandidateWinsAndIsPrivate) {
    TempDir t;
    t.write("blocker", "a file where a folder would have to be");
    const auto blocked = (t.path() / "blocker").string();
    const auto home = (t.path() / "home").string();
    const auto run = (t.path() / "run").string();

    auto first = prepare_data_dir({(t.path() / "data").string(), home, run});
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(*first, t.path() / "data" / "com.corvane.app");
    struct stat st {};
    ASSERT_EQ(::stat(first->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto second = prepare_data_dir({blocked, home, run});
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(*second, t.path() / "home" / ".local" / "share" / "com.corvane.app");

    auto third = prepare_data_dir({blocked, blocked, run});
    ASSERT_TRUE(third) << third.error().to_string();
    EXPECT_EQ(*third, t.path() / "run" / "corvane");

    auto none = prepare_data_dir({blocked, blocked, blocked});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string().find('\n'), std::string::npos);
    EXPECT_NE(none.error().to_string().find("cannot create a data directory"), std::string::npos);

    auto unset = prepare_data_dir({});
    ASSERT_FALSE(unset);
}

// ---- settings.json at start-up --------------------------------------------

struct Expect {
    std::optional<std::string> email;
    std::optional<std::string> token;
    bool verified = false;
    std::optional<std::string> last_sync;
    std::optional<std::string> device;
};

std::string full_file(const std::string& server_url_member) {
    return "{" + server_url_member +
           R"("email": "a@b.c", "emailVerified": true, "token": "tok",
               "lastSyncAt": "2024-05-01T10:00:00Z", "deviceToken": "dev"})";
}

TEST(Settings, StartUpReadingRules) {
    const std::string B = default_server_url();
    const Expect signed_in{"a@b.c", "tok", true, "2024-05-01T10:00:00Z", "dev"};
    const Expect other_server{std::nullopt, std::nullopt, false, "2024-05-01T10:00:00Z", "dev"};
    const Expect empty{};
    struct Case {
        const char* what;
        std::optional<std::string> file;  // nullopt: no settings.json
        Expect expect;
    };
    const Case cases[] = {
        {"no file", std::nullopt, empty},
        {"matching serverUrl", full_file(R"("serverUrl": ")" + B + R"(", )"), signed_in},
        {"absent serverUrl counts as built-in", full_file(""), signed_in},
        {"different serverUrl", full_file(R"("serverUrl": "https://other.example", )"),
         other_server},
        {"serverUrl differing by a trailing slash", full_file(R"("serverUrl": ")" + B + R"(/", )"),
         other_server},
        {"serverUrl null ignores the file", full_file(R"("serverUrl": null, )"), empty},
        {"token without e-mail",
         R"({"serverUrl": ")" + B + R"(", "token": "tok", "emailVerified": true})",
         {std::nullopt, "tok", true, std::nullopt, std::nullopt}},
        {"e-mail without token",
         R"({"email": "a@b.c", "emailVerified": true, "lastSyncAt": "t"})",
         {std::nullopt, std::nullopt, false, "t", std::nullopt}},
        {"e-mail null", R"({"email": null, "token": "tok"})", {std::nullopt, "tok", false}},
        {"emailVerified null",
         R"({"email": "a@b.c", "token": "tok", "emailVerified": null})",
         {"a@b.c", "tok", false}},
        {"extra keys are ignored",
         R"({"theme": {"deep": [1, 2, {"x": null}]}, "email": "a@b.c", "token": "tok", "Token": 5})",
         {"a@b.c", "tok", false}},
        {"duplicate key", R"({"token": "tok", "email": "a@b.c", "token": "tok2"})", empty},
        {"number for e-mail", R"({"token": "tok", "email": 5})", empty},
        {"string for emailVerified",
         R"({"token": "tok", "email": "a@b.c", "emailVerified": "true"})", empty},
        {"text after the object", R"({"token": "tok", "email": "a@b.c"} x)", empty},
        {"two objects", R"({"token": "tok"}{})", empty},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         R"({"token": "tok", "email": "a@b.c"})",
         empty},
        {"top-level array", R"(["https://x", "a@b.c", true, "tok"])", empty},
        {"top-level string", R"("tok")", empty},
        {"top-level null", "null", empty},
        {"not valid UTF-8", "{\"email\": \"\xFF\", \"token\": \"tok\"}", empty},
        {"empty file", "", empty},
        {"nesting deeper than 128",
         R"({"token": "tok", "x": )" + std::string(129, '[') + std::string(129, ']') + "}", empty},
    };
    for (const auto& c : cases) {
        TempDir t;
        if (c.file) t.write("settings.json", *c.file);
        AccountClient client;
        client.load_at_start(t.path(), B);
        EXPECT_EQ(client.settings_path(), t.path() / "settings.json");
        const AccountState s = client.with_state([](AccountState& st) { return st; });
        EXPECT_EQ(s.server_url, B) << c.what;
        EXPECT_EQ(s.email, c.expect.email) << c.what;
        EXPECT_EQ(s.token, c.expect.token) << c.what;
        EXPECT_EQ(s.email_verified, c.expect.verified) << c.what;
        EXPECT_EQ(s.last_sync_at, c.expect.last_sync) << c.what;
        EXPECT_EQ(s.device_token, c.expect.device) << c.what;
        EXPECT_EQ(client.has_token(), c.expect.token.has_value()) << c.what;
        // Start-up writes nothing back.
        if (c.file)
            EXPECT_EQ(t.read("settings.json"), *c.file) << c.what;
        else
            EXPECT_FALSE(std::filesystem::exists(t.path() / "settings.json")) << c.what;
    }
}

TEST(Settings, ReaderReportsWhereTheFileIsWrong) {
    auto dup = read_settings_file("{\"token\": \"a\",\n \"token\": \"b\"}");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().to_string(), "duplicate field `token` at line 2 column 8");
}

// ---- setup ----------------------------------------------------------------

TEST(Setup, BuildsTheStateInTheDataDirectoryAndRegistersIt) {
    TempDir t;
    t.write("data/com.corvane.app/settings.json",
            R"({"serverUrl": "https://elsewhere.example", "token": "t", "lastSyncAt": "x"})");
    Dispatcher d;
    auto state = setup_app(d, DataDirEnv{(t.path() / "data").string(), std::nullopt, std::nullopt});
    ASSERT_TRUE(state) << state.error().to_string();
    const auto dir = t.path() / "data" / "com.corvane.app";
    EXPECT_EQ((*state)->data_dir, dir);
    EXPECT_EQ((*state)->vault.path(), dir / "hosts.json");
    EXPECT_EQ((*state)->key_store.dir, dir);
    EXPECT_EQ((*state)->forward_store.path(), dir / "forwards.json");
    EXPECT_EQ((*state)->snippet_store.path(), dir / "snippets.json");
    EXPECT_EQ(d.managed_state(), *state);
    ASSERT_NE((*state)->forward_manager, nullptr);
    EXPECT_TRUE((*state)->forward_manager->list_status().empty());
    EXPECT_EQ((*state)->session_windows.size(), 0u);
    EXPECT_FALSE((*state)->account.has_token());
    EXPECT_EQ(t.read("data/com.corvane.app/settings.json"),
              R"({"serverUrl": "https://elsewhere.example", "token": "t", "lastSyncAt": "x"})");
}

TEST(Setup, StopsWithOneLineWhenNoDataDirectoryCanBeMade) {
    Dispatcher d;
    auto state = setup_app(d, DataDirEnv{});
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().to_string().find('\n'), std::string::npos);
    EXPECT_EQ(d.managed_state(), nullptr);
}

}  // namespace

}  // namespace corvane::shell
