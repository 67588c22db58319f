// Channels a server opens that no rule asked for, against the tests' own
// scripted server: each is refused ("administratively prohibited", reason
// 1) and reaches nothing, the rule runs on, and a channel that names the
// granted forward exactly is still carried to the target. Also a connection
// that ends while the forward request waits for its answer.

#include <gtest/gtest.h>

#include <atomic>

#include "command_world.h"
#include "forward_test_support.h"
#include "scripted_server.h"

namespace corvane::testing {
namespace {

using nlohmann::json;

constexpr std::uint16_t kChosen = 47123;  // what the server names for port 0

HostEntry scripted_host(const ScriptedServer& server) {
    HostEntry h;
    h.id = "scripted";
    h.name = h.id;
    h.host = "127.0.0.1";
    h.port = server.port();
    h.username = ScriptedServer::kUser;
    h.auth = AuthRef::password();
    h.password = ScriptedServer::kPassword;
    return h;
}

struct StrayCase {
    const char* name;
    ForwardKind kind;
    std::string address;  // as the channel names it
    std::uint16_t port;
    bool before_grant;
};

void PrintTo(const StrayCase& c, std::ostream* os) {
    *os << c.name;
}

class StrayChannels : public ::testing::TestWithParam<StrayCase> {};

TEST_P(StrayChannels, AreRefusedWithReasonOneAndTheRuleRunsOn) {
    const auto& row = GetParam();
    ScriptedServer server(kChosen);
    std::atomic<int> connections{0};
    TcpService echo([&](int fd) {
        ++connections;
        echo_handler(fd);
    });
    CommandWorld world;
    world.save_host(scripted_host(server));
    auto rule = remote_rule("r", "scripted", echo.port());
    rule.kind = row.kind;
    world.save_rule(rule);

    ScriptedServer::Opened stray;
    CommandAnswer started;
    if (row.before_grant) {
        server.hold_grants();
        AnswerBox box;
        world.dispatch("forward_start", {{"id", "r"}}, box);
        ASSERT_TRUE(server.wait_for_forward_requests(1));
        stray = server.open_forwarded(row.address, row.port);
        server.release_grants();
        ASSERT_TRUE(box.wait(1));
        started = box.answers()[0];
    } else {
        started = world.call("forward_start", {{"id", "r"}});
        stray = server.open_forwarded(row.address, row.port);
    }
    ASSERT_TRUE(started.ok) << started.json;
    const auto port = json::parse(started.json).at("boundPort").get<std::uint16_t>();
    if (row.kind == ForwardKind::Remote) {
        EXPECT_EQ(port, kChosen);
    }
    EXPECT_FALSE(stray.confirmed);
    EXPECT_EQ(stray.reason, 1);

    const std::string listed = R"([{"ruleId":"r","boundPort":)" + std::to_string(port) + "}]";
    EXPECT_EQ(world.call("forward_status", json::object()).json, listed);
    if (row.kind == ForwardKind::Remote) {
        const auto matching = server.open_forwarded("127.0.0.1", kChosen, "still carried");
        EXPECT_TRUE(matching.confirmed) << matching.reason;
        EXPECT_EQ(matching.echoed, "still carried");
        EXPECT_EQ(connections.load(), 1) << "the refused channel reached nothing";
    } else {
        EXPECT_EQ(connections.load(), 0);
    }
    EXPECT_EQ(world.call("forward_status", json::object()).json, listed);
}

INSTANTIATE_TEST_SUITE_P(
    Unasked, StrayChannels,
    ::testing::Values(
        StrayCase{"another_port", ForwardKind::Remote, "127.0.0.1", kChosen + 1, false},
        StrayCase{"another_address", ForwardKind::Remote, "127.0.0.2", kChosen, false},
        StrayCase{"before_the_grant", ForwardKind::Remote, "127.0.0.1", kChosen, true},
        StrayCase{"on_a_local_rule", ForwardKind::Local, "127.0.0.1", kChosen, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(RemoteStart, AConnectionThatEndsBeforeTheAnswerFailsAndRegistersNothing) {
    ScriptedServer server(kChosen);
    TcpService echo(echo_handler);
    CommandWorld world;
    PageListener page(world.state->events);
    page.listen("forward-status");
    world.save_host(scripted_host(server));
    world.save_rule(remote_rule("r", "scripted", echo.port()));
    server.hold_grants();
    AnswerBox box;
    world.dispatch("forward_start", {{"id", "r"}}, box);
    ASSERT_TRUE(server.wait_for_forward_requests(1));
    server.drop_connections();
    ASSERT_TRUE(box.wait(1));
    const auto answer = box.answers()[0];
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), "ssh error: connection closed");
    EXPECT_EQ(world.call("forward_status", json::object()).json, "[]");
    EXPECT_EQ(page.forward_statuses().size(), 0u);
}

}  // namespace
}  // namespace corvane::testing
