// The end of a connection, told to whoever asked: once, with the reason,
// however it ended; at once to whoever asks afterwards. What waited for the
// server when it went away fails with that end.

#include <gtest/gtest.h>

#include "ssh_test_support.h"

namespace corvane::testing {
namespace {

struct EndCase {
    const char* name;
    ClientSettings settings;
    std::function<void(TestServer&, SshClient&)> end;
    std::string reason;
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class ConnectionEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ConnectionEnd, IsToldOnceWithTheReason) {
    const auto& param = GetParam();
    TestServer server({}, param.settings);
    auto c = server.connect().value();
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> told;
    EndWatch watch = c.client->on_end([&](const std::string& reason) {
        std::lock_guard lock(mu);
        told.push_back(reason);
        cv.notify_all();
    });
    bool dropped_told = false;
    {
        EndWatch dropped = c.client->on_end([&](const std::string&) { dropped_told = true; });
    }

    param.end(server, *c.client);
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return !told.empty(); }));
    }
    ASSERT_TRUE(wait_for_connections_to_end(10s));
    std::lock_guard lock(mu);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], c.client->end_reason());
    EXPECT_EQ(told[0], param.reason);
    EXPECT_FALSE(dropped_told);

    // Asked afterwards, the answer comes at once, on the asking thread.
    std::string late;
    const auto asker = std::this_thread::get_id();
    std::thread::id answered_on;
    EndWatch after = c.client->on_end([&](const std::string& reason) {
        late = reason;
        answered_on = std::this_thread::get_id();
    });
    EXPECT_EQ(late, told[0]);
    EXPECT_EQ(answered_on, asker);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ConnectionEnd,
    ::testing::Values(EndCase{"server_killed",
                              {},
                              [](TestServer& s, SshClient&) { s.sshd.kill(); },
                              "connection closed"},
                      EndCase{"disconnected",
                              {},
                              [](TestServer&, SshClient& client) { client.disconnect({}); },
                              "disconnected"},
                      EndCase{"keepalive_limit",
                              {.keepalive_interval = 200ms, .keepalive_max = 2},
                              [](TestServer& s, SshClient&) { s.sshd.pause(); },
                              "keepalive timeout: the server did not answer"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Something that waits for the server's answer: it is sent while sshd is
// stopped, and the answer comes from the connection's end once sshd is
// killed. A port-0 forward read libssh's last error of another call
// ("Invalid argument in ssh_options_set") as its failure.
struct PendingCase {
    const char* name;
    std::function<void(SshClient&, const ChannelRef*, Done)> send;
};

void PrintTo(const PendingCase& c, std::ostream* os) {
    *os << c.name;
}

void forward_failure(SshClient& client, std::uint16_t port, Done done) {
    client.request_forward("127.0.0.1", port, {}, nullptr,
                           [done = std::move(done)](Result<ForwardAnswer> r) {
                               done(r ? Result<void>{} : fail(r.error()));
                           });
}

class PendingOnAKilledServer : public ::testing::TestWithParam<PendingCase> {};

TEST_P(PendingOnAKilledServer, FailsWithTheConnectionsEnd) {
    TestServer server;
    auto c = server.connect().value();
    auto sink = std::make_shared<RecordingSink>();
    auto channel = open_session_channel(c.client, sink);
    ASSERT_TRUE(channel) << channel.error().to_string();
    server.sshd.pause();
    auto answer = std::make_shared<std::promise<Result<void>>>();
    auto got = answer->get_future();
    GetParam().send(*c.client, &*channel, [answer](Result<void> r) { answer->set_value(r); });
    // Let it reach the socket; an answer before the kill would be sshd's.
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(got.wait_for(0s), std::future_status::timeout);
    server.sshd.kill();
    ASSERT_EQ(got.wait_for(30s), std::future_status::ready);
    const auto r = got.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "ssh error: connection closed");
    ASSERT_TRUE(wait_until([&] { return c.client->ended(); }, 30s));
    EXPECT_EQ(c.client->end_reason(), "connection closed");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, PendingOnAKilledServer,
    ::testing::Values(PendingCase{"forward_port_0",
                                  [](SshClient& client, const ChannelRef*, Done done) {
                                      forward_failure(client, 0, std::move(done));
                                  }},
                      PendingCase{"forward_fixed_port",
                                  [](SshClient& client, const ChannelRef*, Done done) {
                                      forward_failure(client, 47321, std::move(done));
                                  }},
                      PendingCase{"channel_open",
                                  [](SshClient& client, const ChannelRef*, Done done) {
                                      client.open_channel(
                                          SessionChannel{}, std::make_shared<RecordingSink>(), {},
                                          [done = std::move(done)](Result<ChannelRef> r) {
                                              done(r ? Result<void>{} : fail(r.error()));
                                          });
                                  }},
                      PendingCase{"channel_request",
                                  [](SshClient&, const ChannelRef* channel, Done done) {
                                      channel->request(
                                          ExecRequest{"true"},
                                          [done = std::move(done)](Result<Answer> r) {
                                              done(r ? Result<void>{} : fail(r.error()));
                                          });
                                  }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace corvane::testing
