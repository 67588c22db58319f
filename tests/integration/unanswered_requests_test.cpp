// Requests that wait on the server have an end, against the tests' own
// scripted server: a `tcpip-forward` and a channel open wait at most the
// connect limit, then fail with "ssh error: timed out waiting for the
// server" and let go of what they hold; an answer that comes later is
// dealt with (a late grant is given back, a late channel closed unused) and
// the connection goes on.

#include <gtest/gtest.h>

#include "scripted_server.h"
#include "ssh_test_support.h"

namespace corvane::testing {
namespace {

constexpr std::uint16_t kChosenPort = 47124;  // what the server names for port 0
constexpr auto kConnectLimit = 5s;            // ten times a handshake on a busy machine
const std::string kTimedOut = "ssh error: timed out waiting for the server";

struct Scripted : ::testing::Test {
    Scripted() {
        ConnectTarget t;
        t.host = "127.0.0.1";
        t.port = server.port();
        t.username = ScriptedServer::kUser;
        t.credentials = Credentials::password(ScriptedServer::kPassword);
        auto c = connect_now(manager, std::move(t));
        if (!c) throw std::runtime_error(c.error().to_string());
        client = std::move(c->client);
    }

    ScriptedServer server{kChosenPort};
    TempDir data;
    PromptDesk desk;
    SessionManager manager{data.path(), desk.callback(),
                           ClientSettings{.connect_timeout = kConnectLimit}};
    std::shared_ptr<SshClient> client;
};

Result<ForwardAnswer> forward_now(SshClient& client, ChannelAcceptor acceptor) {
    auto answer = std::make_shared<std::promise<Result<ForwardAnswer>>>();
    auto got = answer->get_future();
    client.request_forward("127.0.0.1", 0, {}, std::move(acceptor),
                           [answer](Result<ForwardAnswer> r) { answer->set_value(r); });
    if (got.wait_for(30s) != std::future_status::ready) {
        return fail(CoreError::io("the test gave up waiting"));
    }
    return got.get();
}

TEST_F(Scripted, AnUnansweredForwardFailsAtTheLimitAndItsLateGrantIsGivenBack) {
    server.hold_grants();
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> acceptor_state = held;
    const auto answer =
        forward_now(*client, [held = std::move(held)](const ForwardedChannel&) { return nullptr; });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().to_string(), kTimedOut);
    EXPECT_TRUE(acceptor_state.expired()) << "the acceptor is still held";

    // Answered late, the grant is cancelled, and the next request gets its
    // own answer.
    server.release_grants();
    ASSERT_TRUE(server.wait_for_cancel_requests(1));
    EXPECT_EQ(server.cancel_requests()[0], std::make_pair(std::string("127.0.0.1"), kChosenPort));
    const auto again = forward_now(*client, nullptr);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->answer, Answer::Accepted);
    EXPECT_EQ(again->bound_port, kChosenPort);
    EXPECT_FALSE(client->ended());
}

TEST_F(Scripted, AnUnansweredChannelOpenFailsAtTheLimitAndALateOneIsClosedUnused) {
    server.hold_session_opens();
    auto sink = std::make_shared<RecordingSink>();
    const std::weak_ptr<RecordingSink> held = sink;
    const auto channel = open_session_channel(client, std::move(sink));
    ASSERT_FALSE(channel);
    EXPECT_EQ(channel.error().to_string(), kTimedOut);
    EXPECT_TRUE(held.expired()) << "the sink is still held";
    EXPECT_EQ(server.session_opens(), 1u);

    server.confirm_held_opens();
    EXPECT_TRUE(server.wait_late_channels_closed());
    EXPECT_FALSE(client->ended());
}

}  // namespace
}  // namespace corvane::testing
