// The end of a connection, told to whoever asked: once, with the reason,
// however it ended; at once to whoever asks afterwards.

#include <gtest/gtest.h>

#include "ssh_test_support.h"

namespace corvane::testing {
namespace {

struct EndCase {
    const char* name;
    ClientSettings settings;
    std::function<void(TestServer&, SshClient&)> end;
    // Empty: whatever libssh says of a lost connection.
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
    if (param.reason.empty()) {
        EXPECT_NE(told[0], "disconnected");
        EXPECT_FALSE(told[0].empty());
    } else {
        EXPECT_EQ(told[0], param.reason);
    }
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
    ::testing::Values(
        EndCase{"server_killed", {}, [](TestServer& s, SshClient&) { s.sshd.kill(); }, ""},
        EndCase{"disconnected",
                {},
                [](TestServer&, SshClient& client) { client.disconnect({}); },
                "disconnected"},
        EndCase{"keepalive_limit",
                {.keepalive_interval = 200ms, .keepalive_max = 2},
                [](TestServer& s, SshClient&) { s.sshd.pause(); },
                "keepalive timeout: the server did not answer"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace corvane::testing
