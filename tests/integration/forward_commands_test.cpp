// The forward commands against real sshd: every failure of a start, the
// jump route (both kinds), two starts of one rule at once, rules of both
// kinds whose connection is cut, stopping with a connection open,
// deletion, and the exit.

#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/cleanup.h"
#include "app/session_closer.h"
#include "command_world.h"
#include "delay_proxy.h"
#include "forward_test_support.h"
#include "records/forward_store.h"
#include "trust/known_hosts.h"

namespace corvane::testing {
namespace {

using nlohmann::json;

std::uint16_t port_of(const CommandAnswer& started) {
    EXPECT_TRUE(started.ok) << started.json;
    return started.ok ? json::parse(started.json).at("boundPort").get<std::uint16_t>() : 0;
}

struct ForwardCommands : ::testing::Test {
    ForwardCommands() {
        page.listen("forward-status");
        world.save_host(host_on(sshd, "h", AuthRef::password(), sshd.password()));
    }

    CommandAnswer start(const std::string& id, std::optional<std::string> passphrase = {}) {
        json args = {{"id", id}};
        if (passphrase) args["keyPassphrase"] = *passphrase;
        return world.call("forward_start", args);
    }
    std::string status() { return world.call("forward_status", json::object()).json; }
    std::size_t events() const { return page.forward_statuses().size(); }
    bool wait_events(std::size_t n) {
        return page.wait_for([&] { return events() >= n; });
    }
    std::string file() const {
        std::ifstream in(world.data.path() / "forwards.json");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    Sshd sshd;
    TcpService echo{echo_handler};
    CommandWorld world;
    PageListener page{world.state->events};
};

TEST_F(ForwardCommands, EveryFailedStartAnswersItsTextRegistersNothingAndEmitsNothing) {
    world.save_rule(local_rule("running", "h", echo.port()));
    const auto running_port = port_of(start("running"));
    ASSERT_TRUE(wait_events(1));
    const std::string listed = "[" + status_of("running", running_port) + "]";

    auto dangling = host_on(sshd, "dangling", AuthRef::password(), sshd.password());
    dangling.jump_host_id = "deleted";
    world.save_host(dangling);
    auto off = local_rule("off", "h", echo.port());
    off.enabled = false;
    world.save_rule(off);
    world.save_rule(local_rule("nohost", "missing", echo.port()));
    world.save_rule(local_rule("nojump", "dangling", echo.port()));

    // Decided before anything is connected.
    const auto connections = sshd.log_count("Connection from");
    const struct {
        const char* id;
        const char* text;
    } early[] = {
        {"nope", "forward rule not found: nope"},
        {"off", "forward error: rule is disabled: off"},
        {"running", "forward error: already running: running"},
        {"nohost", "host not found: missing"},
        {"nojump", "jump host not found: deleted"},
    };
    for (const auto& row : early) {
        const auto answer = start(row.id);
        EXPECT_FALSE(answer.ok) << row.id;
        EXPECT_EQ(answer.error(), row.text) << row.id;
    }
    EXPECT_EQ(sshd.log_count("Connection from"), connections);

    // Decided once connected: the connection is closed again.
    std::uint16_t held_port = 0;
    const UniqueFd holder = listen_loopback(held_port);
    world.save_rule(local_rule("taken", "h", echo.port(), "127.0.0.1", held_port));
    world.save_rule(local_rule("empty", "h", echo.port(), ""));
    world.save_rule(local_rule("invalid", "h", echo.port(), "no-such-host.invalid"));
    world.save_host(host_on(sshd, "wrongpw", AuthRef::password(), "not-the-password"));
    world.save_rule(local_rule("wrongpw", "wrongpw", echo.port()));
    const struct {
        const char* id;
        const char* text;
        bool authenticated;
    } late[] = {
        {"taken", "io error: Address already in use (os error 98)", true},
        {"empty", "io error: could not resolve to any address", true},
        {"invalid", "io error: could not resolve to any address", true},
        {"wrongpw", "authentication failed", false},
    };
    for (const auto& row : late) {
        const auto closed = sshd.log_count("Received disconnect from");
        const auto answer = start(row.id);
        EXPECT_FALSE(answer.ok) << row.id;
        EXPECT_EQ(answer.error(), row.text) << row.id;
        if (row.authenticated) {
            EXPECT_TRUE(sshd.wait_for_log("Received disconnect from", closed + 1)) << row.id;
        }
    }

    // A rejected host key (known_hosts has the server under 127.0.0.1 only).
    auto by_name = host_on(sshd, "by-name", AuthRef::password(), sshd.password());
    by_name.host = "localhost";
    world.save_host(by_name);
    world.save_rule(local_rule("rejected", "by-name", echo.port()));
    world.desk.set_policy(PromptDesk::Policy::Reject);
    EXPECT_EQ(start("rejected").error(), "ssh error: Unknown server key");
    world.desk.set_policy(PromptDesk::Policy::Accept);

    // A jump host whose key has a passphrase: the one given is the rule
    // host's.
    const auto locked = sshd.client_key("ed25519", "locked", "pp");
    std::filesystem::create_directories(world.data.path() / "keys");
    std::filesystem::copy_file(locked, world.data.path() / "keys" / "locked");
    world.save_host(host_on(sshd, "locked-jump", AuthRef::key("locked")));
    auto behind = host_on(sshd, "behind", AuthRef::password(), sshd.password());
    behind.jump_host_id = "locked-jump";
    world.save_host(behind);
    world.save_rule(local_rule("behind", "behind", echo.port()));
    EXPECT_EQ(start("behind", "pp").error(),
              "key error: the key is encrypted and needs a passphrase");

    EXPECT_EQ(status(), listed);
    EXPECT_EQ(events(), 1u);
}

TEST_F(ForwardCommands, StopTwiceAndTheDeleteTable) {
    world.save_rule(local_rule("r", "h", echo.port()));
    const auto port = port_of(start("r"));
    ASSERT_TRUE(wait_events(1));
    EXPECT_EQ(world.call("forward_stop", {{"id", "r"}}).text(), "ok null");
    ASSERT_TRUE(wait_events(2));
    EXPECT_EQ(world.call("forward_stop", {{"id", "r"}}).error(), "forward not running: r");
    EXPECT_TRUE(refused(port));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(events(), 2u) << "a failed stop emits nothing";

    const auto syncs = [&] { return world.state->sync.requests(); };
    const auto del = [&](const std::string& id) {
        return world.call("forward_delete", {{"id", id}});
    };

    // Running: stopped, the event without it, removed, one sync request.
    world.save_rule(local_rule("keep", "h", echo.port()));
    const auto keep_port = port_of(start("keep"));
    port_of(start("r"));
    ASSERT_TRUE(wait_events(4));
    auto before = syncs();
    EXPECT_EQ(del("r").text(), "ok true");
    ASSERT_TRUE(wait_events(5));
    EXPECT_EQ(page.forward_statuses().back(),
              json::parse("[" + status_of("keep", keep_port) + "]"));
    EXPECT_EQ(syncs(), before + 1);
    EXPECT_EQ(file().find("\"r\""), std::string::npos);

    // Not running: no event, removed.
    world.save_rule(local_rule("idle", "h", echo.port()));
    before = syncs();
    EXPECT_EQ(del("idle").text(), "ok true");
    EXPECT_EQ(syncs(), before + 1);
    EXPECT_EQ(file().find("\"idle\""), std::string::npos);

    // Unknown: false, the file untouched, no sync.
    const auto path = world.data.path() / "forwards.json";
    const std::string bytes = file();
    struct stat st_before {};
    ::stat(path.c_str(), &st_before);
    std::this_thread::sleep_for(20ms);
    before = syncs();
    EXPECT_EQ(del("nope").text(), "ok false");
    struct stat st_after {};
    ::stat(path.c_str(), &st_after);
    EXPECT_EQ(file(), bytes);
    EXPECT_EQ(st_after.st_mtim.tv_sec, st_before.st_mtim.tv_sec);
    EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
    EXPECT_EQ(syncs(), before);

    // Saved twice: both go.
    auto rules = world.state->forward_store.list().value();
    rules.push_back(local_rule("twice", "h", 1));
    rules.push_back(local_rule("twice", "h", 2));
    ASSERT_TRUE(corvane::record_store::write(path, rules));
    EXPECT_EQ(del("twice").text(), "ok true");
    EXPECT_EQ(file().find("\"twice\""), std::string::npos);

    // Running but no longer saved: stopped with its event, answered false.
    ASSERT_TRUE(world.state->forward_store.remove("keep").value());
    const auto events_before = events();
    before = syncs();
    EXPECT_EQ(del("keep").text(), "ok false");
    ASSERT_TRUE(wait_events(events_before + 1));
    EXPECT_EQ(page.forward_statuses().back(), json::array());
    EXPECT_EQ(syncs(), before);
    EXPECT_EQ(events(), events_before + 1);
}

// Two starts of one rule at once: the second is refused while the first
// waits at its host-key prompt, and exactly one rule comes to run.
TEST_F(ForwardCommands, ASecondStartWhileTheFirstIsConnectingIsRefused) {
    const auto fixed = free_port();
    world.save_rule(local_rule("r", "h", echo.port(), "127.0.0.1", fixed));
    world.desk.set_policy(PromptDesk::Policy::Hold);
    AnswerBox first;
    world.dispatch("forward_start", {{"id", "r"}}, first);
    ASSERT_TRUE(world.desk.wait_for(1));
    EXPECT_EQ(start("r").error(), "forward error: already running: r");
    // Reserved is not running.
    EXPECT_EQ(status(), "[]");
    EXPECT_EQ(world.call("forward_stop", {{"id", "r"}}).error(), "forward not running: r");

    world.desk.answer_all(true);
    ASSERT_TRUE(first.wait(1));
    EXPECT_EQ(first.answers()[0].json, status_of("r", fixed));
    EXPECT_EQ(status(), "[" + status_of("r", fixed) + "]");
    EXPECT_EQ(world.desk.count(), 1u);

    // A connection through it, closed from our side by the stop: its port
    // is left in TIME_WAIT, and the rule starts again on it at once.
    const UniqueFd client = dial(fixed);
    ASSERT_TRUE(write_all(client.get(), "x"));
    EXPECT_EQ(read_exactly(client.get(), 1), "x");
    EXPECT_EQ(world.call("forward_stop", {{"id", "r"}}).text(), "ok null");
    EXPECT_EQ(read_all(client.get(), 5s), "");
    EXPECT_EQ(status(), "[]");
    EXPECT_EQ(port_of(start("r")), fixed);
}

TEST_F(ForwardCommands, StopEndsOpenConnectionsAndDisconnectsWithItsReason) {
    world.save_rule(local_rule("r", "h", echo.port()));
    const auto port = port_of(start("r"));
    const UniqueFd client = dial(port);
    ASSERT_TRUE(write_all(client.get(), "ping"));
    EXPECT_EQ(read_exactly(client.get(), 4), "ping");  // then idle

    EXPECT_EQ(world.call("forward_stop", {{"id", "r"}}).text(), "ok null");
    EXPECT_EQ(read_to_end(client.get()), "");
    EXPECT_TRUE(refused(port));
    EXPECT_TRUE(sshd.wait_for_log(":11: forward stopped")) << sshd.log();
}

// The connection of a running rule is cut: the rule goes from the list
// with an event, and its port is free (for a remote rule, once the server
// has seen its end).
struct CutCase {
    const char* name;
    bool through_jump;
    ForwardKind kind;
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

struct CutConnections : ::testing::TestWithParam<CutCase> {};

TEST_P(CutConnections, ARuleWhoseConnectionIsCutIsRemovedWithAnEvent) {
    Sshd sshd;
    TcpService echo(echo_handler);
    DelayProxy link(sshd.port(), {.delay = 1ms});
    CommandWorld world;
    PageListener page(world.state->events);
    page.listen("forward-status");
    auto near = host_on(sshd, "near", AuthRef::password(), sshd.password());
    auto far = near;
    far.id = "far";
    far.port = link.port();
    world.save_host(far);
    if (GetParam().through_jump) {
        // The jump connection runs through the link; the rule host is
        // reached from there.
        near.jump_host_id = "far";
        world.save_host(near);
    }
    auto rule = local_rule("r", GetParam().through_jump ? "near" : "far", echo.port());
    rule.kind = GetParam().kind;
    world.save_rule(rule);
    const auto port = port_of(world.call("forward_start", {{"id", "r"}}));
    ASSERT_TRUE(page.wait_for([&] { return page.forward_statuses().size() == 1; }));
    const UniqueFd client = dial(port);
    ASSERT_TRUE(write_all(client.get(), "ping"));
    EXPECT_EQ(read_exactly(client.get(), 4), "ping");

    link.cut();
    ASSERT_TRUE(page.wait_for([&] { return page.forward_statuses().size() == 2; }));
    EXPECT_EQ(page.forward_statuses()[1], json::array());
    const auto free_by = std::chrono::steady_clock::now() + 10s;
    while (!refused(port) && std::chrono::steady_clock::now() < free_by)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(refused(port));
    EXPECT_EQ(world.call("forward_stop", {{"id", "r"}}).error(), "forward not running: r");
    EXPECT_EQ(world.call("forward_status", json::object()).json, "[]");
}

INSTANTIATE_TEST_SUITE_P(
    Links, CutConnections,
    ::testing::Values(CutCase{"forward_connection", false, ForwardKind::Local},
                      CutCase{"jump_connection", true, ForwardKind::Local},
                      CutCase{"remote_forward_connection", false, ForwardKind::Remote},
                      CutCase{"remote_jump_connection", true, ForwardKind::Remote}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

class ForwardJump : public ::testing::TestWithParam<ForwardKind> {};

TEST_P(ForwardJump, ARuleThroughAJumpHostPromptsForBothAndRecordsTheRuleHostByItsName) {
    constexpr const char* kTargetName = "target.corvane.test";
    Sshd target;
    Sshd jump({.resolve = {{kTargetName, "127.0.0.1"}}});
    TcpService echo(echo_handler);
    CommandWorld world;
    world.save_host(host_on(jump, "jump", AuthRef::password(), jump.password()));
    auto rule_host = host_on(target, "target", AuthRef::password(), target.password());
    rule_host.host = kTargetName;
    rule_host.jump_host_id = "jump";
    world.save_host(rule_host);
    auto rule = local_rule("r", "target", echo.port());
    rule.kind = GetParam();
    world.save_rule(rule);

    const auto port = port_of(world.call("forward_start", {{"id", "r"}}));
    const auto queries = world.desk.queries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].host, "127.0.0.1");
    EXPECT_EQ(queries[0].port, jump.port());
    EXPECT_EQ(queries[1].host, kTargetName);
    EXPECT_EQ(queries[1].port, target.port());
    std::ifstream known(known_hosts_path(world.data.path()));
    std::stringstream lines;
    lines << known.rdbuf();
    EXPECT_NE(lines.str().find("[" + std::string(kTargetName) +
                               "]:" + std::to_string(target.port()) + " "),
              std::string::npos)
        << lines.str();

    // A remote rule's port is the rule host's: sshd listens on this machine.
    const UniqueFd client = dial(port);
    ASSERT_TRUE(write_all(client.get(), "through"));
    EXPECT_EQ(read_exactly(client.get(), 7), "through");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ForwardJump,
                         ::testing::Values(ForwardKind::Local, ForwardKind::Remote),
                         [](const auto& param_info) { return kind_name(param_info.param); });

// Notes what the forwards looked like when the sessions were closed.
class WatchingCloser : public shell::SessionCloser {
  public:
    explicit WatchingCloser(std::function<void()> at_close) : at_close_(std::move(at_close)) {}
    void close_session(std::uint64_t, std::function<void()> done) override { done(); }
    void close_all_sessions(std::function<void()> done) override {
        at_close_();
        done();
    }

  private:
    std::function<void()> at_close_;
};

TEST_F(ForwardCommands, ExitStopsRunningRulesFirstForgetsAStartUnderWayAndEmitsNothing) {
    world.save_rule(local_rule("r", "h", echo.port()));
    const auto port = port_of(start("r"));
    ASSERT_TRUE(wait_events(1));

    // Another rule waits at the prompt for a host it knows by a new name.
    auto by_name = host_on(sshd, "by-name", AuthRef::password(), sshd.password());
    by_name.host = "localhost";
    world.save_host(by_name);
    world.save_rule(local_rule("held", "by-name", echo.port()));
    world.desk.set_policy(PromptDesk::Policy::Hold);
    const auto prompts = world.desk.count();
    AnswerBox held;
    world.dispatch("forward_start", {{"id", "held"}}, held);
    ASSERT_TRUE(world.desk.wait_for(prompts + 1));

    bool stopped_first = false;
    world.state->session_closer =
        std::make_shared<WatchingCloser>([&] { stopped_first = refused(port); });
    shell::shutdown_cleanup(*world.state);
    EXPECT_TRUE(stopped_first);
    EXPECT_TRUE(sshd.wait_for_log(":11: forward stopped"));

    // The start under way finishes into nothing.
    const auto closed = sshd.log_count("Received disconnect from");
    world.desk.answer_all(true);
    ASSERT_TRUE(held.wait(1));
    EXPECT_EQ(held.answers()[0].error(), "forward error: stopped while starting: held");
    EXPECT_TRUE(sshd.wait_for_log("Received disconnect from", closed + 1));
    EXPECT_EQ(status(), "[]");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(events(), 1u);
}

}  // namespace
}  // namespace corvane::testing
