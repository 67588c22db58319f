#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "app/app_state.h"
#include "command_fixture.h"
#include "commands/commands_known_hosts.h"
#include "files/file_store.h"
#include "ipc/dispatcher.h"
#include "keys/fingerprint.h"
#include "keys/key_generation.h"
#include "keys/ssh_key.h"
#include "trust/host_key_prompt.h"
#include "util/random.h"

namespace corvane::shell {

namespace fs = std::filesystem;

namespace {

struct KnownHostsFixture {
    fs::path dir = fs::temp_directory_path() / ("corvane-shell-test-" + new_uuid_v4());
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    Dispatcher dispatcher;

    explicit KnownHostsFixture(bool manage = true) {
        fs::create_directories(dir);
        state->data_dir = dir;
        register_known_hosts_commands(dispatcher);
        if (manage) dispatcher.manage(state);
    }
    ~KnownHostsFixture() { fs::remove_all(dir); }

    // Dispatches a command; its answer, "ok JSON" or "err JSON", arrives
    // from whichever thread runs it.
    test::PendingAnswer dispatch(const std::string& name, const std::string& args) {
        test::PendingAnswer answer;
        Invocation inv{name, nlohmann::json::parse(args), answer.responder(), {}};
        EXPECT_TRUE(dispatcher.dispatch_command(std::move(inv)));
        return answer;
    }
    std::string call(const std::string& name, const std::string& args) {
        return dispatch(name, args).wait();
    }
    void write(const std::string& text) {
        std::ofstream(dir / "known_hosts", std::ios::binary) << text;
    }
    std::string read() {
        std::ifstream in(dir / "known_hosts", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

std::string ed25519_line() {
    auto key = generate_ed25519();
    EXPECT_TRUE(key);
    return public_key_line(key->public_key);
}

}  // namespace

TEST(KnownHostsCommands, AreSynchronousAndTakeTheState) {
    KnownHostsFixture f(false);
    for (const char* name : {"known_hosts_list", "known_hosts_delete", "resolve_host_key"}) {
        const CommandEntry* entry = f.dispatcher.find(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->mode, CommandMode::Synchronous);
        EXPECT_EQ(entry->takes_state, TakesState::Yes);
        EXPECT_EQ(entry->runs_on, std::string_view(name) == "resolve_host_key"
                                      ? RunsOn::Caller
                                      : RunsOn::RecordThread);
        EXPECT_EQ(f.call(name, "{}"),
                  std::string("err \"state not managed for field `state` on command `") + name +
                      "`. You must call `.manage()` before using this command\"");
    }
}

TEST(KnownHostsCommands, ListAndDelete) {
    KnownHostsFixture f;
    EXPECT_EQ(f.call("known_hosts_list", "{}"), "ok []");
    const std::string a = ed25519_line();
    const std::string b = ed25519_line();
    f.write("a,h " + a + "\n[h]:2222 " + b + " note\n");
    auto parsed_a = parse_public_key_line(a);
    auto parsed_b = parse_public_key_line(b);
    ASSERT_TRUE(parsed_a && parsed_b);
    EXPECT_EQ(f.call("known_hosts_list", "[]"),
              R"(ok [{"host":"a,h","keyType":"ssh-ed25519","fingerprintSha256":")" +
                  fingerprint_sha256(parsed_a->key) +
                  R"("},{"host":"[h]:2222","keyType":"ssh-ed25519","fingerprintSha256":")" +
                  fingerprint_sha256(parsed_b->key) + R"("}])");

    EXPECT_EQ(f.call("known_hosts_delete", "{}"),
              "err \"invalid args `host` for command `known_hosts_delete`: command "
              "known_hosts_delete missing "
              "required key host\"");
    // The whole comma list the list shows is not a name.
    EXPECT_EQ(f.call("known_hosts_delete", R"({"host":"a,h"})"), "ok null");
    EXPECT_EQ(f.read(), "a,h " + a + "\n[h]:2222 " + b + " note\n");
    EXPECT_EQ(f.call("known_hosts_delete", R"({"host":"h"})"), "ok null");
    EXPECT_EQ(f.read(), "[h]:2222 " + b + " note\n");

    // The file's lock cannot be taken: a folder stands in its place.
    fs::remove(f.dir / "known_hosts.lock");
    fs::create_directory(f.dir / "known_hosts.lock");
    EXPECT_EQ(f.call("known_hosts_delete", R"({"host":"[h]:2222"})"),
              "err \"Is a directory (os error 21)\"");
}

TEST(KnownHostsCommands, ResolveHostKey) {
    KnownHostsFixture f;
    auto [sender, receiver] = make_oneshot<bool>();
    f.state->host_key_senders->insert("req-1", std::move(sender));
    EXPECT_EQ(f.call("resolve_host_key", R"({"requestId":"req-1"})"),
              "err \"invalid args `accept` for command `resolve_host_key`: command "
              "resolve_host_key missing "
              "required key accept\"");
    EXPECT_EQ(f.call("resolve_host_key", R"({"requestId":"req-1","accept":"yes"})"),
              "err \"invalid args `accept` for command `resolve_host_key`: invalid type: string "
              "\\\"yes\\\", "
              "expected a boolean\"");
    EXPECT_EQ(f.call("resolve_host_key", R"({"requestId":"req-1","accept":false})"), "ok null");
    EXPECT_EQ(receiver.wait(), std::optional<bool>(false));
    EXPECT_EQ(f.call("resolve_host_key", R"({"requestId":"req-1","accept":true})"),
              "err \"unknown or expired host key request\"");
}

// The file is read and rewritten away from the main loop: while a delete
// waits for a large file's lock, the loop answers other calls.
TEST(KnownHostsCommands, ALargeFileHoldsNoOtherCommand) {
    KnownHostsFixture f;
    const std::string line = ed25519_line();
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "host" + std::to_string(i) + " " + line + "\n";
    f.write(text);

    // Another thread holds the file's lock until told to let go, or for ten
    // seconds: a delete on the main loop would wait for it there.
    std::promise<void> let_go;
    std::promise<void> held;
    std::thread holder([&, let_go_signal = let_go.get_future()] {
        auto lock = files::lock_path(f.dir / "known_hosts");
        held.set_value();
        let_go_signal.wait_for(std::chrono::seconds(10));
    });
    held.get_future().wait();
    const auto deleted = f.dispatch("known_hosts_delete", R"({"host":"host7"})");
    EXPECT_EQ(f.call("resolve_host_key", R"({"requestId":"none","accept":true})"),
              "err \"unknown or expired host key request\"");
    EXPECT_FALSE(deleted.answered()) << "the delete waits for the lock away from the main loop";
    let_go.set_value();
    holder.join();
    EXPECT_EQ(deleted.wait(std::chrono::seconds(120)), "ok null");
    EXPECT_EQ(f.read().size(), text.size() - ("host7 " + line + "\n").size());
}

}  // namespace corvane::shell
