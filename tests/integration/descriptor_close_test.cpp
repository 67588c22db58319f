// Every descriptor of a connection is closed once, by its one owner. libssh
// closes the socket itself when the server ends the connection; from then
// on the number may name another thread's descriptor, so nothing of ours
// closes it again: not the connection's end, not a failed handshake, not
// the jump route's socket pair. The socket's number is watched, so a
// second close is counted whoever takes numbers meanwhile.

#include <gtest/gtest.h>

#include <atomic>

#include "close_watch.h"
#include "ssh_test_support.h"

namespace corvane::testing {
namespace {

// A channel that notes, at its end, how often the connection's socket had
// been closed by then.
class EndNotingSink : public RecordingSink {
  public:
    void on_end() override {
        closes_at_end = WatchedNumber::closes();
        RecordingSink::on_end();
    }
    std::atomic<int> closes_at_end{-1};
};

// The socket libssh runs the connection over.
int socket_of(const std::shared_ptr<SshClient>& client) {
    std::promise<int> fd;
    auto got = fd.get_future();
    if (!client->post([&fd](SshConnection& c) { fd.set_value(ssh_get_fd(c.session())); }))
        return -1;
    return got.wait_for(10s) == std::future_status::ready ? got.get() : -1;
}

struct Ending {
    const char* name;
    bool through_jump;
    // Ends the connection from the server's side (the target, or the jump
    // host carrying its route), or from ours.
    enum class By { Target, JumpHost, Us } by;
};

void PrintTo(const Ending& e, std::ostream* os) {
    *os << e.name;
}

class ConnectionSockets : public ::testing::TestWithParam<Ending> {};

TEST_P(ConnectionSockets, AreClosedOnceHoweverTheConnectionEnds) {
    const auto& param = GetParam();
    Sshd target;
    Sshd jump{{.resolve = {{kTargetName, "127.0.0.1"}}}};
    TempDir data;
    PromptDesk desk;
    SessionManager manager{data.path(), desk.callback()};
    ConnectTarget route = password_target(target, target.password());
    if (param.through_jump) {
        route = password_target(target, target.password(), kTargetName);
        route.jump = std::make_unique<ConnectTarget>(password_target(jump, jump.password()));
    }
    auto c = connect_now(manager, std::move(route));
    ASSERT_TRUE(c) << c.error().to_string();
    const int fd = socket_of(c->client);
    ASSERT_GE(fd, 0);
    WatchedNumber socket(fd);
    auto sink = std::make_shared<EndNotingSink>();
    ASSERT_TRUE(open_session_channel(c->client, sink));
    const auto failed_before = failed_closes();

    switch (param.by) {
        case Ending::By::Target:
            target.kill();
            break;
        case Ending::By::JumpHost:
            jump.kill();
            break;
        case Ending::By::Us:
            c->client->disconnect({});
            break;
    }
    ASSERT_TRUE(sink->wait_end());
    c->client.reset();
    c->jump.reset();
    ASSERT_TRUE(wait_for_connections_to_end(20s));

    EXPECT_EQ(failed_closes(), failed_before) << "a descriptor was closed twice";
    EXPECT_EQ(WatchedNumber::closes(), 1) << "the connection's socket was closed that many times";
    if (param.by == Ending::By::Us) {
        // Our own disconnect leaves the socket to us, closed after the end.
        EXPECT_EQ(sink->closes_at_end, 0);
    } else {
        // libssh closed it as the server went, before the channels ended.
        EXPECT_EQ(sink->closes_at_end, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ConnectionSockets,
    ::testing::Values(Ending{"server_ends", false, Ending::By::Target},
                      Ending{"we_disconnect", false, Ending::By::Us},
                      Ending{"target_ends_behind_jump", true, Ending::By::Target},
                      Ending{"jump_host_ends_the_route", true, Ending::By::JumpHost}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A server that ends the connection during the handshake: libssh closes the
// socket as it reads the end; the failed attempt must not close it again,
// and it reads as the connection's end.
TEST(HandshakeSockets, AServerThatHangsUpIsClosedOnce) {
    Sshd jump{{.resolve = {{kTargetName, "127.0.0.1"}}}};
    TempDir data;
    PromptDesk desk;
    SessionManager manager{data.path(), desk.callback()};
    for (const bool through_jump : {false, true}) {
        OneShotServer hang_up([](int fd) {
            write_all(fd, "SSH-2.0-hangs-up\r\n");
            ::shutdown(fd, SHUT_RDWR);
        });
        ConnectTarget t;
        t.host = through_jump ? kTargetName : "127.0.0.1";
        t.port = hang_up.port();
        t.username = "nobody";
        t.credentials = Credentials::password("x");
        if (through_jump) {
            t.jump = std::make_unique<ConnectTarget>(password_target(jump, jump.password()));
        }
        const auto failed_before = failed_closes();
        const auto r = connect_now(manager, std::move(t));
        ASSERT_FALSE(r) << (through_jump ? "through the jump host" : "direct");
        EXPECT_EQ(r.error().to_string(), "ssh error: connection closed")
            << (through_jump ? "through the jump host" : "direct");
        ASSERT_TRUE(wait_for_connections_to_end(20s));
        EXPECT_EQ(failed_closes(), failed_before)
            << (through_jump ? "through the jump host: " : "direct: ") << r.error().to_string();
    }
}

}  // namespace
}  // namespace corvane::testing
