// The jump route against two real sshd instances: the target is known by a
// name that only the jump host's sshd resolves.

#include <gtest/gtest.h>

#include "ssh/tcp_connect.h"
#include "ssh_test_support.h"

namespace corvane::testing {
namespace {

struct JumpRoute : ::testing::Test {
    Sshd target;
    Sshd jump{{.resolve = {{kTargetName, "127.0.0.1"}}}};
    TempDir data;
    PromptDesk desk;
    SessionManager manager{data.path(), desk.callback()};

    // Builds a target addressed by kTargetName with its own password, and nests the jump host as
    // its route. Only the jump password is a parameter, so a test can make just the first hop
    // fail.
    ConnectTarget route(std::string jump_password) const {
        ConnectTarget t = password_target(target, target.password(), kTargetName);
        t.jump = std::make_unique<ConnectTarget>(password_target(jump, std::move(jump_password)));
        return t;
    }
};

TEST_F(JumpRoute, TargetKnownOnlyToTheJumpHostIsReachedWithOnePromptEach) {
    // Precondition: the name does not resolve locally, so a successful connect can only have gone
    // through the jump host.
    ASSERT_FALSE(tcp_connect(kTargetName, target.port())) << "the name must not resolve here";

    auto r = connect_now(manager, route(jump.password()));
    ASSERT_TRUE(r) << error_text(r);
    const auto queries = desk.queries();
    // One host-key prompt per hop, in order. The jump host is asked about under its address, then
    // the target under the name it was reached by.
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[0].host, "127.0.0.1");
    EXPECT_EQ(queries[0].port, jump.port());
    EXPECT_EQ(queries[1].host, kTargetName);
    EXPECT_EQ(queries[1].port, target.port());
    // The target session runs over a channel forwarded by the jump host, so it has no socket whose
    // TCP_NODELAY could be read. The jump connection's real socket reports it set.
    EXPECT_EQ(r->client->tcp_nodelay(), std::nullopt);  // no TCP socket of ours
    ASSERT_NE(r->jump, nullptr);
    EXPECT_EQ(r->jump->tcp_nodelay(), std::optional<bool>(true));

    // The stream works both ways: a command runs on the target.
    auto sink = std::make_shared<RecordingSink>();
    auto channel = open_session_channel(r->client, sink);
    ASSERT_TRUE(channel) << channel.error().to_string();
    auto exec =
        wait_answer([&](AnswerDone d) { channel->request(ExecRequest{"echo through"}, d); });
    ASSERT_EQ(exec, Answer::Accepted) << exec.error().to_string();
    ASSERT_TRUE(sink->wait_end());
    EXPECT_EQ(sink->data(false), "through\n");

    // The target connection holds the jump connection open; releasing it
    // ends both.
    std::shared_ptr<SshClient> jump_client = std::move(r->jump);
    jump_client.reset();
    EXPECT_FALSE(r->client->ended());
    // The channel is replaced by an empty one so it no longer keeps the target client alive.
    // Resetting the client then releases the last hold on both connections.
    channel.value() = ChannelRef(nullptr, 0);
    r->client.reset();
    EXPECT_TRUE(jump.wait_for_log("Received disconnect from")) << jump.log();
    EXPECT_TRUE(target.wait_for_log("Received disconnect from")) << target.log();
}

TEST_F(JumpRoute, RejectedJumpHostKeyEndsTheAttemptBeforeTheTarget) {
    // The Reject policy refuses the first key prompt. The attempt stops at the jump host: one
    // prompt is counted and the target never logs a connection.
    desk.set_policy(PromptDesk::Policy::Reject);
    EXPECT_EQ(error_text(connect_now(manager, route(jump.password()))),
              "ssh error: Unknown server key");
    EXPECT_EQ(desk.count(), 1u);
    EXPECT_TRUE(jump.wait_for_log("Received disconnect from"));
    EXPECT_EQ(target.log_count("Connection from"), 0u);
}

TEST_F(JumpRoute, WrongJumpPasswordFailsWithoutContactingTheTarget) {
    // Authentication fails at the jump host, so no direct-tcpip forward is ever requested and the
    // target is never contacted.
    EXPECT_EQ(error_text(connect_now(manager, route("not-the-password"))), "authentication failed");
    EXPECT_EQ(desk.count(), 1u);
    EXPECT_TRUE(jump.wait_for_log("Received disconnect from"));
    EXPECT_EQ(jump.log_count("direct-tcpip"), 0u);
    EXPECT_EQ(target.log_count("Connection from"), 0u);
}

// The jump sshd refuses TCP forwarding. Only the jump host's key is prompted for, and the refusal
// surfaces as an "ssh error: " text.
TEST(JumpRouteRefused, JumpHostWithoutForwardingGivesAnSshError) {
    Sshd target;
    Sshd jump({.config = {"AllowTcpForwarding no"}});
    TempDir data;
    PromptDesk desk;
    SessionManager manager(data.path(), desk.callback());
    ConnectTarget t = password_target(target, target.password());
    t.jump = std::make_unique<ConnectTarget>(password_target(jump, jump.password()));
    const std::string text = error_text(connect_now(manager, std::move(t)));
    EXPECT_TRUE(text.starts_with("ssh error: ")) << text;
    EXPECT_EQ(desk.count(), 1u);
    EXPECT_TRUE(jump.wait_for_log("Received disconnect from"));
    EXPECT_EQ(target.log_count("Connection from"), 0u);
}

}  // namespace
}  // namespace corvane::testing
