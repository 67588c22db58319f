// Installing a stored public key on a saved host, through the command, against
// real sshd instances. The test user's home is a folder of each test's own
// (sshd hands the session HOME from its configuration and reads the keys
// from there), so the suites never touch the user's real ~/.ssh.

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "app/app_state.h"
#include "app/setup.h"
#include "commands/register_commands.h"
#include "ipc/dispatcher.h"
#include "scripted_server.h"
#include "ssh/key_deploy.h"
#include "ssh/remote_command.h"
#include "ssh_test_support.h"
#include "trust/known_hosts.h"

namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A home folder for the test user, handed to sshd's sessions.
class Home {
  public:
    Home() {
        char tmpl[] = "/tmp/corvane-home-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
        fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
    }
    ~Home() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // sshd configuration lines that make this the session's home.
    std::vector<std::string> config() const {
        return {"SetEnv HOME=" + path_.string(),
                "AuthorizedKeysFile " + (path_ / ".ssh/authorized_keys").string()};
    }
    // Hands the folder, or a path in it, to the user (who exists once an
    // sshd has started).
    void give_to(const std::string& user, const fs::path& rel = {}) const {
        const passwd* pw = ::getpwnam(user.c_str());
        const fs::path p = rel.empty() ? path_ : path_ / rel;
        if (pw == nullptr || ::chown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0)
            throw std::runtime_error("cannot hand " + p.string() + " to " + user);
    }
    const fs::path& path() const { return path_; }
    fs::path keys_file() const { return path_ / ".ssh" / "authorized_keys"; }

  private:
    fs::path path_;
};

// The application with its data folder, its commands and the means to call
// them and wait for spawned answers.
class App {
  public:
    App() {
        shell::register_commands(dispatcher_);
        auto made = shell::setup_app(dispatcher_, shell::DataDirEnv{(xdg_.path() / "xdg").string(),
                                                                    std::nullopt, std::nullopt});
        if (!made) throw std::runtime_error(made.error().to_string());
        state_ = *made;
    }

    // "ok JSON" or "err JSON"; gives up after a minute.
    std::string call(const std::string& name, const json& args) {
        struct Slot {
            std::mutex mu;
            std::condition_variable cv;
            std::optional<std::string> answer;
        };
        auto slot = std::make_shared<Slot>();
        shell::Invocation inv{name,
                              args,
                              shell::Responder([slot](bool ok, std::string text) {
                                  std::lock_guard lock(slot->mu);
                                  slot->answer = (ok ? "ok " : "err ") + text;
                                  slot->cv.notify_all();
                              }),
                              {}};
        EXPECT_TRUE(dispatcher_.dispatch_command(std::move(inv)));
        std::unique_lock lock(slot->mu);
        if (!slot->cv.wait_for(lock, 60s, [&] { return slot->answer.has_value(); }))
            return "no answer";
        return *slot->answer;
    }
    json ok(const std::string& name, const json& args) {
        const std::string answer = call(name, args);
        EXPECT_TRUE(answer.starts_with("ok ")) << name << ": " << answer;
        return answer.starts_with("ok ") ? json::parse(answer.substr(3)) : json();
    }

    // A saved host that logs in to `sshd` with the password; returns its id.
    std::string save_host(const Sshd& sshd, std::optional<std::string> jump = std::nullopt) {
        json entry = {{"id", ""},
                      {"name", "h"},
                      {"host", "127.0.0.1"},
                      {"port", sshd.port()},
                      {"username", sshd.user()},
                      {"auth", {{"type", "password"}}}};
        if (jump) entry["jumpHostId"] = *jump;
        trust(sshd);
        return ok("vault_save_host", {{"entry", entry}, {"password", sshd.password()}})["id"];
    }
    // The host key is known already, so no prompt is raised.
    void trust(const Sshd& sshd) {
        EXPECT_TRUE(
            append_known_host("127.0.0.1", sshd.port(), sshd.host_key(), known_hosts_path(dir())));
    }
    json new_key() { return ok("keys_generate", {{"name", "deployed"}, {"kind", "ed25519"}}); }

    const fs::path& dir() const { return state_->data_dir; }

  private:
    TempDir xdg_;
    shell::Dispatcher dispatcher_;
    std::shared_ptr<shell::AppState> state_;
};

struct Deploy : ::testing::Test {
    Home home;
    Sshd sshd{{.config = home.config()}};
    App app;

    void SetUp() override { home.give_to(sshd.user()); }

    std::string deploy(const std::string& host_id, const std::string& key_id) {
        return app.call("keys_deploy", {{"hostId", host_id}, {"keyId", key_id}});
    }
};

TEST_F(Deploy, InstalledKeyLogsInAndASecondDeployChangesNothing) {
    const std::string host = app.save_host(sshd);
    const json key = app.new_key();
    EXPECT_EQ(deploy(host, key["id"]), "ok null");
    EXPECT_EQ(read_text(home.keys_file()), key["publicKeyOpenssh"].get<std::string>() + "\n");
    EXPECT_EQ(fs::status(home.path() / ".ssh").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(home.keys_file()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    // The installed key opens a connection as that user.
    PromptDesk desk;
    TempDir data;
    const SessionManager manager(data.path(), desk.callback());
    ConnectTarget with_key{"127.0.0.1", sshd.user(),
                           Credentials::key(app.dir() / "keys" / key["id"].get<std::string>()),
                           nullptr, sshd.port()};
    auto connected = connect_now(manager, std::move(with_key));
    ASSERT_TRUE(connected) << connected.error().to_string();
    connected->client.reset();

    EXPECT_EQ(deploy(host, key["id"]), "ok null");
    EXPECT_EQ(read_text(home.keys_file()), key["publicKeyOpenssh"].get<std::string>() + "\n");
}

TEST_F(Deploy, AppendsAfterALastLineWithoutLineFeedAndKeepsQuotesInTheLine) {
    const std::string host = app.save_host(sshd);
    const json key = app.new_key();
    // A comment with a quote and shell syntax reaches the file as it is.
    const std::string line = key["publicKeyOpenssh"].get<std::string>() + " it's $(me) `x`";
    json entries = json::parse(read_text(app.dir() / "keys.json"));
    entries[0]["publicKeyOpenssh"] = line;
    write_text(app.dir() / "keys.json", entries.dump(2));

    // The user's file ends without a line feed.
    const std::string existing = app.new_key()["publicKeyOpenssh"].get<std::string>() + " other";
    fs::create_directory(home.path() / ".ssh");
    write_text(home.keys_file(), existing);
    home.give_to(sshd.user(), ".ssh");
    home.give_to(sshd.user(), ".ssh/authorized_keys");

    EXPECT_EQ(deploy(host, key["id"]), "ok null");
    EXPECT_EQ(read_text(home.keys_file()), existing + "\n" + line + "\n");
    EXPECT_EQ(deploy(host, key["id"]), "ok null");
    EXPECT_EQ(read_text(home.keys_file()), existing + "\n" + line + "\n");
}

TEST_F(Deploy, AHostileKeyLineIsRefusedBeforeAnythingIsSent) {
    const std::string host = app.save_host(sshd);
    const json key = app.new_key();
    const json other = app.new_key();
    json entries = json::parse(read_text(app.dir() / "keys.json"));
    entries[0]["publicKeyOpenssh"] = key["publicKeyOpenssh"].get<std::string>() + "\n" +
                                     other["publicKeyOpenssh"].get<std::string>();
    write_text(app.dir() / "keys.json", entries.dump(2));

    EXPECT_EQ(deploy(host, key["id"]), R"(err "key error: invalid public key line")");
    EXPECT_FALSE(fs::exists(home.path() / ".ssh"));
    EXPECT_EQ(sshd.log_count("Connection from"), 0u);
}

TEST_F(Deploy, ARemoteFailureAnswersTheExitStatusAndTheOutput) {
    const std::string host = app.save_host(sshd);
    const json key = app.new_key();
    // ~/.ssh belongs to root and the user may not change it.
    fs::create_directory(home.path() / ".ssh");
    const std::string answer = deploy(host, key["id"]);
    const std::string expected = "err \"deploy failed (exit 1): chmod: changing permissions of '" +
                                 (home.path() / ".ssh").string() +
                                 "': Operation not permitted\\n\"";
    EXPECT_EQ(answer, expected);
    EXPECT_FALSE(fs::exists(home.keys_file()));
}

TEST_F(Deploy, MissingKeyIsReportedBeforeTheHost) {
    const json key = app.new_key();
    EXPECT_EQ(deploy("no-host", "no-key"), R"(err "key not found: no-key")");
    EXPECT_EQ(deploy("no-host", key["id"]), R"(err "host not found: no-host")");
    EXPECT_EQ(app.call("keys_deploy", {{"keyId", "k"}}),
              "err \"invalid args `hostId` for command `keys_deploy`: command keys_deploy missing "
              "required key hostId\"");
    EXPECT_EQ(sshd.log_count("Connection from"), 0u);
}

// What the server prints and how the command ends, with the remote command
// replaced by the server's own.
TEST(DeployOutput, StreamsInArrivalOrderLossyTextAndAMissingExitStatus) {
    const struct {
        const char* command;
        std::string answer;
    } cases[] = {
        {"printf 'out1\\n'; sleep 0.3; printf 'err1\\n' >&2; sleep 0.3; printf 'out2 \\377\\n'; "
         "exit 3",
         "err \"deploy failed (exit 3): out1\\nerr1\\nout2 \xEF\xBF\xBD\\n\""},
        {"printf 'partial'; sleep 0.3; kill -KILL $$",
         "err \"deploy failed (no exit status): partial\""},
        {"printf 'fine'", "ok null"},
        // A server that serves only SFTP says so in its own words.
        {"internal-sftp",
         "err \"deploy failed (exit 1): This service allows sftp connections only.\\n\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Sshd sshd{{.config = {std::string("ForceCommand ") + c.command}}};
        App app;
        const std::string host = app.save_host(sshd);
        const json key = app.new_key();
        EXPECT_EQ(app.call("keys_deploy", {{"hostId", host}, {"keyId", key["id"]}}), c.answer);
    }
}

TEST(DeployThroughJump, TheTargetIsReachedThroughItsJumpHostAndBothConnectionsEnd) {
    Home home;
    Sshd target{{.config = home.config()}};
    Sshd jump;
    home.give_to(target.user());
    App app;
    const std::string jump_id = app.save_host(jump);
    const std::string host = app.save_host(target, jump_id);
    const json key = app.new_key();

    EXPECT_EQ(app.call("keys_deploy", {{"hostId", host}, {"keyId", key["id"]}}), "ok null");
    EXPECT_EQ(read_text(home.keys_file()), key["publicKeyOpenssh"].get<std::string>() + "\n");
    EXPECT_EQ(jump.log_count("Connection from"), 1u);
    EXPECT_TRUE(jump.wait_for_log("Received disconnect from")) << jump.log();
    EXPECT_TRUE(target.wait_for_log("Received disconnect from")) << target.log();
}

// A server that refuses the exec request (the tests' own server opens the
// session channel, then refuses every request on it): nothing ran, and the
// deploy says so instead of telling of a missing exit status.
TEST(DeployRefused, AnExecRequestTheServerRefusesIsToldAsARefusal) {
    ScriptedServer server{0};
    TempDir data;
    PromptDesk desk;
    const SessionManager manager(data.path(), desk.callback());
    ConnectTarget target{"127.0.0.1", ScriptedServer::kUser,
                         Credentials::password(ScriptedServer::kPassword), nullptr, server.port()};
    server.hold_session_opens();
    std::promise<Result<RemoteRun>> ran;
    run_command(manager, std::move(target), "true",
                [&ran](Result<RemoteRun> run) { ran.set_value(std::move(run)); });
    ASSERT_TRUE(wait_until([&] { return server.session_opens() == 1; }));
    server.confirm_held_opens();
    auto answer = ran.get_future();
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    const auto run = answer.get();
    ASSERT_TRUE(run) << run.error().to_string();
    EXPECT_TRUE(run->refused);
    EXPECT_EQ(deploy_outcome(*run).error().to_string(),
              "deploy failed: the server refused to run the command");
}

}  // namespace
}  // namespace corvane::testing
