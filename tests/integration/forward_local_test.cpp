// Local rules carrying connections through a real sshd to the test's own
// services: the main road, IPv6, refused channels, a full descriptor table,
// an idle rule. What both kinds of rule do with the connections they
// carry: forward_carried_test.cpp.

#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "command_world.h"
#include "forward_test_support.h"

namespace corvane::testing {
namespace {

using nlohmann::json;

struct LocalRules : ::testing::Test, RuleWorld {
    explicit LocalRules(SshdOptions options = {}, ClientSettings settings = {})
        : RuleWorld(std::move(options), settings) {}
};

// The answer of `command`, and how many "forward-status" events the hub had
// queued for a page by the time the answer came.
std::pair<CommandAnswer, std::size_t> call_counting_events(CommandWorld& world,
                                                           const std::string& command, json args) {
    auto& hub = *world.state->events;
    const std::string label = hub.open_window({});
    hub.listen(label, "forward-status");
    std::promise<std::pair<CommandAnswer, std::size_t>> answered;
    const bool known = world.dispatcher.dispatch_command(
        shell::Invocation{command,
                          shell::Payload(std::move(args)),
                          shell::Responder([&](bool ok, std::string text) {
                              answered.set_value({CommandAnswer{ok, std::move(text)},
                                                  hub.next_batch(label).messages.size()});
                          }),
                          {}});
    EXPECT_TRUE(known);
    auto f = answered.get_future();
    EXPECT_EQ(f.wait_for(60s), std::future_status::ready);
    auto out = f.get();
    hub.close_window(label);
    return out;
}

TEST_F(LocalRules, MainRoad) {
    TcpService echo(echo_handler);
    world.save_rule(local_rule("r", "h", echo.port(), "127.0.0.1", 0, "localhost"));
    const auto [answer, events] = call_counting_events(world, "forward_start", {{"id", "r"}});
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(events, 1u) << "the event goes out before the reply";
    const auto port = json::parse(answer.json).at("boundPort").get<std::uint16_t>();
    EXPECT_NE(port, 0);
    EXPECT_EQ(answer.json, R"({"ruleId":"r","boundPort":)" + std::to_string(port) + "}");
    ASSERT_TRUE(page.wait_for([&] { return page.forward_statuses().size() == 1; }));
    EXPECT_EQ(page.forward_statuses()[0], json::parse("[" + answer.json + "]"));

    const UniqueFd client = dial(port);
    ASSERT_TRUE(client);
    const auto back = round_trip(client.get(), 1, 1u << 20);
    EXPECT_EQ(back.count(), 1u << 20);
    EXPECT_TRUE(back.intact());
    // The originator is the client; the target goes as typed.
    EXPECT_TRUE(sshd.wait_for_log("originator 127.0.0.1 port " +
                                  std::to_string(local_port(client.get())) +
                                  ", target localhost port " + std::to_string(echo.port())))
        << sshd.log();

    const auto stopped = world.call("forward_stop", {{"id", "r"}});
    EXPECT_EQ(stopped.text(), "ok null");
    ASSERT_TRUE(page.wait_for([&] { return page.forward_statuses().size() == 2; }));
    EXPECT_EQ(page.forward_statuses()[1], json::array());
    EXPECT_TRUE(refused(port));
}

TEST_F(LocalRules, AnIpv6ClientIsNamedInRfc5952Form) {
    TcpService echo(echo_handler);
    const auto port = started(local_rule("r6", "h", echo.port(), "::1"));
    ASSERT_TRUE(refused(port)) << "bound on ::1 only";
    const UniqueFd client = dial(port, true);
    ASSERT_TRUE(client);
    const auto back = round_trip(client.get(), 2, 1000);
    EXPECT_TRUE(back.intact() && back.count() == 1000);
    EXPECT_TRUE(
        sshd.wait_for_log("originator ::1 port " + std::to_string(local_port(client.get())) + ","))
        << sshd.log();
}

// The highest descriptor the process has open.
int highest_fd() {
    int highest = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d)) highest = std::max(highest, std::atoi(e->d_name));
        ::closedir(d);
    }
    return highest;
}

// Accepting while the process has no descriptor left pauses and tries
// again; the listener goes on, and the rule is not lost.
TEST_F(LocalRules, AcceptingWaitsOutAFullDescriptorTable) {
#if defined(CORVANE_SANITIZED)
    // The sanitizer's runtime opens a pipe to check a pointer; with the
    // table full it reports a sound object as corrupt.
    GTEST_SKIP() << "the sanitizer's runtime needs descriptors of its own";
#endif
    TcpService echo(echo_handler);
    const auto port = started(local_rule("r", "h", echo.port()));
    // The start's event first: a later one would tell of a lost rule.
    ASSERT_TRUE(page.wait_for([&] { return page.forward_statuses().size() == 1; }));
    // The client's socket exists before the table is full; connecting
    // takes no descriptor of ours.
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(highest_fd() + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::dup(0)) >= 0;) fillers.push_back(fd);
    const int full = errno;
    const int connected = ::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // A few rounds of accept failing; nothing here may take a descriptor
    // meanwhile (reading sshd's log would).
    std::this_thread::sleep_for(350ms);
    for (const int fd : fillers) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_EQ(full, EMFILE);
    ASSERT_EQ(connected, 0);

    const auto back = round_trip(client.get(), 4, 1000);
    EXPECT_TRUE(back.intact() && back.count() == 1000);
    EXPECT_EQ(page.forward_statuses().size(), 1u) << "the rule was not lost";
    const UniqueFd another = dial(port);
    EXPECT_TRUE(another);
}

struct RefusingServer : LocalRules {
    RefusingServer() : LocalRules({.config = {"AllowTcpForwarding no"}}) {}
};

TEST_F(RefusingServer, EachClientIsClosedWithoutDataAndTheRuleStaysListed) {
    TcpService echo(echo_handler);
    const auto port = started(local_rule("r", "h", echo.port()));
    for (int i = 0; i < 2; ++i) {
        const UniqueFd client = dial(port);
        ASSERT_TRUE(client) << "accepted";
        (void)write_all(client.get(), "anyone?");
        EXPECT_EQ(read_to_end(client.get()), "");
    }
    EXPECT_EQ(echo.finished(), 0u);
    EXPECT_EQ(world.call("forward_status", json::object()).json,
              R"([{"ruleId":"r","boundPort":)" + std::to_string(port) + "}]");
}

struct ShortLiveness : LocalRules {
    static ClientSettings settings() {
        ClientSettings s;
        s.keepalive_interval = 300ms;
        s.inactivity_timeout = 1s;
        return s;
    }
    ShortLiveness() : LocalRules({}, settings()) {}
};

TEST_F(ShortLiveness, AnIdleRuleOutlivesTheInactivityLimit) {
    TcpService echo(echo_handler);
    const auto port = started(local_rule("idle", "h", echo.port()));
    ASSERT_TRUE(page.wait_for([&] { return page.forward_statuses().size() == 1; }));
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(world.call("forward_status", json::object()).json,
              R"([{"ruleId":"idle","boundPort":)" + std::to_string(port) + "}]");
    EXPECT_EQ(page.forward_statuses().size(), 1u) << "no event of a lost rule";
    const UniqueFd client = dial(port);
    const auto back = round_trip(client.get(), 9, 1000);
    EXPECT_TRUE(back.intact() && back.count() == 1000);
}

}  // namespace
}  // namespace corvane::testing
