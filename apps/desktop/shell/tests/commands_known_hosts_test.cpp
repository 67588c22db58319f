#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/app_state.h"
#include "commands/commands_known_hosts.h"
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

    // Runs a synchronous command: "ok JSON" or "err JSON".
    std::string call(const std::string& name, const std::string& args) {
        std::string answer;
        Invocation inv{
            name,
            nlohmann::json::parse(args),
            Responder([&](bool ok, std::string text) { answer = (ok ? "ok " : "err ") + text; }),
            {}};
        EXPECT_TRUE(dispatcher.dispatch_command(std::move(inv)));
        return answer;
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

}  // namespace corvane::shell
