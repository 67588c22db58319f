// Remote rules against real sshd, which listens on our behalf on this
// machine: the port it chose, connections carried to the test's own
// services, an unreachable target, the stop and refused requests. Many
// clients, half-close and stalled sides: forward_carried_test.cpp;
// the jump route and cut connections: forward_commands_test.cpp.

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <thread>

#include "command_world.h"
#include "delay_proxy.h"
#include "forward_test_support.h"

namespace corvane::testing {
namespace {

using nlohmann::json;

// Until nothing listens on `port` any more (sshd closes its listener once
// it has handled the end of the connection).
bool eventually_refused(std::uint16_t port, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!refused(port)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

struct RemoteRules : ::testing::Test, RuleWorld {
    explicit RemoteRules(SshdOptions options = {}) : RuleWorld(std::move(options)) {}
};

TEST_F(RemoteRules, MainRoad) {
    TcpService echo(echo_handler);
    const auto answer = start(remote_rule("r", "h", echo.port()));
    ASSERT_TRUE(answer.ok) << answer.json;
    const auto port = json::parse(answer.json).at("boundPort").get<std::uint16_t>();
    ASSERT_NE(port, 0);
    // The port sshd chose, in the reply, the event and the list.
    EXPECT_TRUE(sshd.wait_for_log("Allocated listen port " + std::to_string(port))) << sshd.log();
    EXPECT_EQ(answer.json, status_of("r", port));
    ASSERT_TRUE(page.wait_for([&] { return page.forward_statuses().size() == 1; }));
    EXPECT_EQ(page.forward_statuses()[0], json::parse("[" + answer.json + "]"));
    EXPECT_EQ(status(), "[" + answer.json + "]");

    // A client on the server's side reaches the echo target here.
    const UniqueFd client = dial(port);
    ASSERT_TRUE(client);
    const auto back = round_trip(client.get(), 1, 1u << 20);
    EXPECT_EQ(back.count(), 1u << 20);
    EXPECT_TRUE(back.intact());

    // A fixed port is reported as it is.
    const auto fixed = free_port();
    EXPECT_EQ(started(remote_rule("fixed", "h", echo.port(), "127.0.0.1", fixed)), fixed);
    const UniqueFd other = dial(fixed);
    ASSERT_TRUE(write_all(other.get(), "fixed"));
    EXPECT_EQ(read_exactly(other.get(), 5), "fixed");

    // The stop: the server hears why, and listens no more.
    const auto stops = sshd.log_count(":11: forward stopped");
    EXPECT_EQ(world.call("forward_stop", {{"id", "r"}}).text(), "ok null");
    ASSERT_TRUE(page.wait_for([&] { return page.forward_statuses().size() == 3; }));
    EXPECT_EQ(page.forward_statuses()[2], json::parse("[" + status_of("fixed", fixed) + "]"));
    EXPECT_TRUE(sshd.wait_for_log(":11: forward stopped", stops + 1)) << sshd.log();
    EXPECT_TRUE(eventually_refused(port));
    EXPECT_EQ(read_all(client.get(), 5s), "");
}

// A socket bound to a loopback port that does not listen yet: connections
// to it are refused until `listen`.
UniqueFd bound_not_listening(std::uint16_t& port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return {};
    }
    port = ntohs(addr.sin_port);
    return fd;
}

TEST_F(RemoteRules, AnUnreachableTargetEndsTheClientAtOnceAndTheRuleGoesOn) {
    std::uint16_t target = 0;
    const UniqueFd later = bound_not_listening(target);
    ASSERT_TRUE(later);
    // By name as well: the name is resolved off the connection's thread.
    const auto by_address = started(remote_rule("addr", "h", target));
    const auto by_name = started(remote_rule("name", "h", target, "127.0.0.1", 0, "localhost"));
    for (const auto port : {by_address, by_name}) {
        const UniqueFd client = dial(port);
        ASSERT_TRUE(client) << "sshd accepts";
        EXPECT_EQ(read_to_end(client.get()), "");
    }
    // The running rules as the registry lists them: the events may still be
    // on their way to the page.
    const json running = json::parse(status());
    EXPECT_EQ(running.size(), 2u) << "no rule was lost: " << running.dump();

    // Once the target listens, the next client gets through.
    ASSERT_EQ(::listen(later.get(), 8), 0);
    std::thread server([&] {
        for (int i = 0; i < 2; ++i) {
            const UniqueFd peer(::accept4(later.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (peer) echo_handler(peer.get());
        }
    });
    for (const auto port : {by_address, by_name}) {
        const UniqueFd client = dial(port);
        ASSERT_TRUE(write_all(client.get(), "now"));
        EXPECT_EQ(read_exactly(client.get(), 3), "now");
        ::shutdown(client.get(), SHUT_WR);
        EXPECT_EQ(read_all(client.get(), 5s), "");
    }
    server.join();
}

// A refused `tcpip-forward`: an error, no event, nothing registered, and
// the connection closed again.
struct RefusedForwards : RemoteRules {
    RefusedForwards() : RemoteRules({.config = {"AllowTcpForwarding local"}}) {}
};

TEST_F(RefusedForwards, ARefusedRequestFailsAndRegistersNothing) {
    TcpService echo(echo_handler);
    Sshd open_server;
    world.save_host(host_on(open_server, "open", AuthRef::password(), open_server.password()));
    std::uint16_t taken = 0;
    const UniqueFd holder = listen_loopback(taken);
    const struct {
        ForwardRule rule;
        const Sshd* server;
    } rows[] = {
        {remote_rule("local-only", "h", echo.port()), &sshd},
        {remote_rule("taken", "open", echo.port(), "127.0.0.1", taken), &open_server},
    };
    for (const auto& row : rows) {
        const auto closed = row.server->log_count("Received disconnect from");
        EXPECT_EQ(start(row.rule).error(), "ssh error: the server refused the forward request")
            << row.rule.id;
        EXPECT_TRUE(row.server->wait_for_log("Received disconnect from", closed + 1))
            << row.rule.id;
    }
    EXPECT_EQ(status(), "[]");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(page.forward_statuses().size(), 0u);
}

}  // namespace
}  // namespace corvane::testing
