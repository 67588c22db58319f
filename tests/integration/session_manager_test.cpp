// The session registry with real connections: ids, lookup, closing one or
// all sessions.

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "ssh_test_support.h"

namespace corvane::testing {
namespace {

// Each test gets a fresh TestServer, and `sshd` and `manager` are references into it. `server` is
// declared first, so it is fully built before the references bind, and they stay valid for the
// fixture's whole life.
struct Registry : ::testing::Test {
    TestServer server;
    Sshd& sshd = server.sshd;
    SessionManager& manager = server.manager;

    // A failed connect is thrown rather than returned, so tests can use the client directly. Under
    // gtest the exception fails the test that threw it.
    ConnectedClient connect() {
        auto r = server.connect();
        if (!r) throw std::runtime_error(r.error().to_string());
        return std::move(*r);
    }

    // Registers a session that has the connection and its jump but no channel (std::nullopt). The
    // local ConnectedClient is dropped on return, so afterwards the connection is reached only
    // through what the manager keeps.
    std::uint64_t register_file_session() {
        auto c = connect();
        return manager.register_session({c.client, std::nullopt, c.jump});
    }

    // Blocks until close_session calls its Done and gives that result, so the test can assert in
    // plain order.
    Result<void> close(std::uint64_t id) {
        return wait_done([&](Done d) { manager.close_session(id, std::move(d)); });
    }
};

// Turns a Result<void> into "ok" or its error text, so a failed EXPECT_EQ prints the actual
// message.
std::string text(const Result<void>& r) {
    return r ? "ok" : r.error().to_string();
}

// Trace: two sessions get 1 and 2, and 1 is closed. The next one gets 3, not the freed 1.
TEST_F(Registry, IdsCountFromOneAndAreNeverReused) {
    EXPECT_EQ(register_file_session(), 1u);
    EXPECT_EQ(register_file_session(), 2u);
    EXPECT_EQ(text(close(1)), "ok");
    EXPECT_EQ(register_file_session(), 3u);

    EXPECT_TRUE(manager.get_session(2));
    EXPECT_TRUE(manager.get_session(3));
    // Id 0 was never issued, 1 is closed and 4 is not yet issued. All three must fail the same
    // way, with the id in the text.
    for (std::uint64_t id : {0u, 1u, 4u}) {
        const auto r = manager.get_session(id);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "session not found: " + std::to_string(id));
    }
    // A second close of the same id is an error, not a silent "ok".
    EXPECT_EQ(text(close(1)), "session not found: 1");
}

TEST_F(Registry, ClosingAFileSessionDisconnectsTheConnection) {
    const auto id = register_file_session();
    // The client handle is taken before the close, so the test can still watch it end after the
    // registry has dropped the session.
    const auto client = manager.get_session(id).value()->client;
    EXPECT_EQ(text(close(id)), "ok");
    EXPECT_FALSE(manager.get_session(id));
    ASSERT_TRUE(sshd.wait_for_log("Received disconnect from")) << sshd.log();
    EXPECT_EQ(sshd.log_count(":11: "), 1u);  // disconnected by application
    // ended() turns true only after the disconnect completes, so it is polled for up to 15 s.
    EXPECT_TRUE(wait_until([&] { return client->ended(); }, 15s));
}

TEST_F(Registry, ClosingATerminalSessionClosesOnlyItsChannel) {
    auto c = connect();
    auto sink = std::make_shared<RecordingSink>();
    auto channel = open_session_channel(c.client, sink);
    ASSERT_TRUE(channel);
    // `cat` keeps the channel open until someone closes it, so the End seen later can only come
    // from close_session.
    ASSERT_EQ(wait_answer([&](AnswerDone d) { channel->request(ExecRequest{"cat"}, d); }),
              Answer::Accepted);
    // Registered with a channel, which makes this a terminal session rather than a file session.
    const auto id = manager.register_session({c.client, *channel, nullptr});
    // The test's Result now holds an error instead of the channel. From here the channel is
    // reachable only through the registry.
    channel = fail(CoreError::session_closed());

    EXPECT_EQ(text(close(id)), "ok");
    ASSERT_TRUE(sink->wait_end());
    EXPECT_EQ(sink->events().back().kind, RecordingSink::Event::Kind::End);
    // Our handle keeps the connection; no disconnect was asked for.
    EXPECT_FALSE(c.client->ended());
    EXPECT_EQ(sshd.log_count("Received disconnect from"), 0u);

    c.client.reset();  // the last handle: now the connection ends
    EXPECT_TRUE(sshd.wait_for_log("Received disconnect from")) << sshd.log();
}

// The doomed server sits in an optional so it can be destroyed partway through the test.
// std::in_place starts it at once.
TEST_F(Registry, CloseAllClosesEverySessionEvenWhenOneFails) {
    std::optional<Sshd> doomed(std::in_place);
    auto broken = connect_now(manager, password_target(*doomed, doomed->password()));
    ASSERT_TRUE(broken);
    const auto dead_id = manager.register_session({broken->client, std::nullopt, nullptr});
    const auto first = register_file_session();
    const auto second = register_file_session();
    const auto dead_client = broken->client;
    // Drops the test's own handle, leaving `dead_client` as the only handle outside the registry.
    broken = fail(CoreError::session_closed());

    doomed.reset();  // its connections go with it
    ASSERT_TRUE(wait_until([&] { return dead_client->ended(); }, 15s));

    std::promise<void> done;
    // The callback fires once every session has been dealt with, including the one whose close
    // fails.
    manager.close_all_sessions([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    for (auto id : {dead_id, first, second}) EXPECT_FALSE(manager.get_session(id));
    // The count of 2 covers the two live sessions. The dead one's server is gone and logs nothing.
    EXPECT_TRUE(sshd.wait_for_log("Received disconnect from", 2)) << sshd.log();
}

TEST_F(Registry, ClosingASessionWhoseConnectionBrokeReportsItAndRemovesIt) {
    std::optional<Sshd> doomed(std::in_place);
    auto broken = connect_now(manager, password_target(*doomed, doomed->password()));
    ASSERT_TRUE(broken);
    const auto id = manager.register_session({broken->client, std::nullopt, nullptr});
    const auto client = broken->client;
    broken = fail(CoreError::session_closed());
    doomed.reset();
    ASSERT_TRUE(wait_until([&] { return client->ended(); }, 15s));

    // The close reports the broken connection's failure, yet the entry is still removed, as the
    // next line checks.
    const auto r = close(id);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with("ssh error: ")) << r.error().to_string();
    EXPECT_FALSE(manager.get_session(id));
}

}  // namespace
}  // namespace corvane::testing
