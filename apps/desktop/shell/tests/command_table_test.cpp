#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/setup.h"
#include "command_fixture.h"
#include "commands/register_commands.h"
#include "ipc/dispatcher.h"

using namespace corvane::shell;
using corvane::test::CommandFixture;
using nlohmann::json;

namespace {

constexpr auto S = CommandMode::Synchronous;
constexpr auto A = CommandMode::Spawned;
constexpr auto Y = TakesState::Yes;
constexpr auto N = TakesState::No;

struct Row {
    const char* name;
    TakesState state;
    CommandMode mode;
};

// Every command the page may call.
constexpr Row kTable[] = {
    {"ssh_connect", Y, A},
    {"ssh_connect_host", Y, A},
    {"ssh_connect_sftp_host", Y, A},
    {"ssh_write", Y, A},
    {"ssh_resize", Y, A},
    {"ssh_disconnect", Y, A},
    {"keys_deploy", Y, A},
    {"resolve_host_key", Y, S},
    {"known_hosts_list", Y, S},
    {"known_hosts_delete", Y, S},
    {"vault_list_hosts", Y, S},
    {"vault_save_host", Y, S},
    {"vault_delete_host", Y, S},
    {"snippet_list", Y, S},
    {"snippet_save", Y, S},
    {"snippet_delete", Y, S},
    {"forward_list", Y, S},
    {"forward_save", Y, S},
    {"keys_list", Y, S},
    {"keys_import", Y, S},
    {"keys_generate", Y, S},
    {"keys_delete", Y, S},
    {"keys_export", Y, S},
    {"forward_start", Y, A},
    {"forward_stop", Y, A},
    {"forward_status", Y, A},
    {"forward_delete", Y, A},
    {"sftp_list", Y, A},
    {"sftp_home_dir", Y, A},
    {"sftp_stat", Y, A},
    {"sftp_read_file", Y, A},
    {"sftp_read_tail", Y, A},
    {"sftp_mkdir", Y, A},
    {"sftp_rename", Y, A},
    {"sftp_chmod", Y, A},
    {"sftp_remove_file", Y, A},
    {"sftp_remove_dir", Y, A},
    {"sftp_remove_all", Y, A},
    {"sftp_download", Y, A},
    {"sftp_upload", Y, A},
    {"sftp_relay_copy", Y, A},
    {"local_list_dir", N, S},
    {"local_home_dir", N, S},
    {"local_read_file", N, S},
    {"local_read_tail", N, S},
    {"local_mkdir", N, S},
    {"local_rename", N, S},
    {"local_remove", N, S},
    {"local_copy", N, S},
    {"local_chmod", N, S},
    {"local_grants_list", Y, S},
    {"local_grants_add", Y, S},
    {"local_grants_remove", Y, S},
    {"local_sandboxed", N, S},
    {"platform_ios_on_mac", N, S},
    {"account_status", Y, S},
    {"account_set_server_url", Y, S},
    {"account_logout", Y, S},
    {"account_login", Y, A},
    {"account_register", Y, A},
    {"account_verify_email", Y, A},
    {"account_resend_code", Y, A},
    {"account_delete", Y, A},
    {"sync_hosts", Y, A},
    {"apikey_list", Y, A},
    {"apikey_create", Y, A},
    {"apikey_revoke", Y, A},
    {"notifications_list", Y, A},
    {"notifications_unread_count", Y, A},
    {"notification_mark_read", Y, A},
    {"notification_delete", Y, A},
    {"push_register", Y, A},
    {"push_unregister", Y, A},
    {"push_status", Y, S},
};

// Rows whose bodies have not been built yet. Shrinks as they land.
const std::set<std::string> kNotYetBuilt = {
    // forwarding
    "forward_start", "forward_stop", "forward_status", "forward_delete",
    // remote and local files, folder grants
    "sftp_list", "sftp_home_dir", "sftp_stat", "sftp_read_file", "sftp_read_tail", "sftp_mkdir",
    "sftp_rename", "sftp_chmod", "sftp_remove_file", "sftp_remove_dir", "sftp_remove_all",
    "sftp_download", "sftp_upload", "sftp_relay_copy", "local_list_dir", "local_home_dir",
    "local_read_file", "local_read_tail", "local_mkdir", "local_rename", "local_remove",
    "local_copy", "local_grants_remove",
    // the account server
    "account_login", "account_register", "account_verify_email", "account_resend_code",
    "account_delete", "sync_hosts", "apikey_list", "apikey_create", "apikey_revoke",
    "notifications_list", "notifications_unread_count", "notification_mark_read",
    "notification_delete", "push_register", "push_unregister"};

std::string state_missing(const std::string& name) {
    return "err \"state not managed for field `state` on command `" + name +
           "`. You must call `.manage()` before using this command\"";
}

// One call's answer and the thread that gave it.
struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::string> text;
    std::thread::id thread;

    Responder responder() {
        return Responder([this](bool ok, std::string json_text) {
            std::lock_guard lock(mu);
            text = (ok ? "ok " : "err ") + json_text;
            thread = std::this_thread::get_id();
            cv.notify_all();
        });
    }
    bool wait() {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return text.has_value(); });
    }
};

TEST(CommandTable, CountsOfTheTable) {
    int sync = 0, stateless = 0;
    std::set<std::string> names;
    for (const auto& row : kTable) {
        names.insert(row.name);
        sync += row.mode == S;
        stateless += row.state == N;
    }
    EXPECT_EQ(names.size(), 74u);
    EXPECT_EQ(sync, 34);
    EXPECT_EQ(stateless, 11);
    for (const auto& name : kNotYetBuilt) EXPECT_TRUE(names.contains(name)) << name;
}

TEST(CommandTable, EveryRegisteredCommandIsARowWithItsModeAndStateFlag) {
    Dispatcher d;
    register_commands(d);
    std::set<std::string> rows;
    for (const auto& row : kTable) {
        rows.insert(row.name);
        const CommandEntry* entry = d.find(row.name);
        if (kNotYetBuilt.contains(row.name)) {
            EXPECT_EQ(entry, nullptr) << row.name << " is registered: take it off kNotYetBuilt";
            continue;
        }
        ASSERT_NE(entry, nullptr) << row.name;
        EXPECT_EQ(entry->mode, row.mode) << row.name;
        EXPECT_EQ(entry->takes_state, row.state) << row.name;
    }
    d.for_each([&](const CommandEntry& e) { EXPECT_TRUE(rows.contains(e.name)) << e.name; });
    EXPECT_EQ(d.size(), rows.size() - kNotYetBuilt.size());
}

// Without a registered state: a command that takes it answers the state
// text before reading anything, the others run. A synchronous command has
// answered on the calling thread when dispatch returns; a spawned one
// answers from a runtime worker.
TEST(CommandTable, EveryRegisteredCommandAnswersInItsMode) {
    Dispatcher d;
    register_commands(d);
    for (const auto& row : kTable) {
        if (!d.find(row.name)) continue;
        SCOPED_TRACE(row.name);
        Answer a;
        ASSERT_TRUE(d.dispatch_command(Invocation{row.name, json::object(), a.responder(), {}}));
        if (row.mode == S) {
            std::lock_guard lock(a.mu);
            ASSERT_TRUE(a.text) << "not answered inside the dispatch";
            EXPECT_EQ(a.thread, std::this_thread::get_id());
        } else {
            ASSERT_TRUE(a.wait());
            EXPECT_NE(a.thread, std::this_thread::get_id());
        }
        if (row.state == Y) {
            EXPECT_EQ(*a.text, state_missing(row.name));
        } else {
            EXPECT_NE(*a.text, state_missing(row.name));
        }
    }
}

TEST(CommandTable, NamesMatchByteForByte) {
    Dispatcher d;
    register_commands(d);
    for (const char* name : {"Keys_list", "keys_list ", " keys_list", "keys_lis", "keys_list_",
                             "KEYS_LIST", "local_sandboxed\n"}) {
        Answer a;
        EXPECT_FALSE(d.dispatch_command(Invocation{name, json::object(), a.responder(), {}}))
            << name;
        EXPECT_FALSE(a.text) << name;
    }
}

TEST(PlatformCommands, ConstantAnswers) {
    CommandFixture f;
    for (const char* name : {"local_sandboxed", "platform_ios_on_mac"}) {
        for (const char* payload : {"{}", R"({"x": 1})", "[]", "\"text\"", "null"})
            EXPECT_EQ(f.call(name, payload), "ok false") << name << " " << payload;
        Answer a;
        f.dispatcher.dispatch_command(Invocation{name, RawBytes{{1, 2}}, a.responder(), {}});
        EXPECT_EQ(a.text, "ok false");
    }

    // Folder grants: nothing is granted here, whatever the file holds.
    EXPECT_EQ(f.call("local_grants_list", "{}"), "ok []");
    f.write("local_grants.json", R"([{"path": "/home/u", "bookmark": "b"}])");
    EXPECT_EQ(f.call("local_grants_list", "{}"), "ok []");
}

TEST(PlatformCommands, RefusedAfterTheirArgumentsAreRead) {
    CommandFixture f;
    struct Case {
        const char* name;
        const char* args;
        std::string answer;
    };
    const Case cases[] = {
        {"local_chmod", "{}",
         "err \"invalid args `path` for command `local_chmod`: command local_chmod missing "
         "required key path\""},
        {"local_chmod", R"({"path": "/tmp"})",
         "err \"invalid args `mode` for command `local_chmod`: command local_chmod missing "
         "required key mode\""},
        {"local_chmod", R"({"path": "/tmp", "mode": 4294967296})",
         "err \"invalid args `mode` for command `local_chmod`: invalid value: integer "
         "`4294967296`, expected u32\""},
        {"local_chmod", R"({"path": "/tmp", "mode": 420})",
         R"(err "chmod is not supported on this platform")"},
        {"local_grants_add", R"({"path": 1})",
         "err \"invalid args `path` for command `local_grants_add`: invalid type: integer `1`, "
         "expected a string\""},
        {"local_grants_add", R"({"path": "/home"})",
         R"(err "folder grants are only supported on macOS")"},
    };
    for (const auto& c : cases) EXPECT_EQ(f.call(c.name, c.args), c.answer) << c.args;
    EXPECT_FALSE(f.exists("local_grants.json"));
}

}  // namespace
