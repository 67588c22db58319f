// Timers on a connection's owner thread, and what an idle connection costs.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <random>

#include "ssh_test_support.h"
#include "wait_until.h"

namespace corvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct Timers : ::testing::Test {
    TestServer server;
    ConnectedClient c = server.connect().value();
    SshClient& client = *c.client;
};

TEST_F(Timers, FireOnTheOwnerThreadOnceTheirDeadlineHasPassed) {
    struct Fired {
        Clock::time_point deadline, at;
        bool on_owner = false;
    };
    std::mutex mu;
    std::vector<Fired> fired;
    const auto start = Clock::now();
    for (int ms : {0, 30, 120, 250}) {
        const auto deadline = start + std::chrono::milliseconds(ms);
        ASSERT_NE(client.schedule_at(
                      deadline,
                      [&, deadline, conn = client.connection().get()] {
                          std::lock_guard lock(mu);
                          fired.push_back({deadline, Clock::now(), conn->on_owner_thread()});
                      }),
                  0u);
    }
    // How soon after its deadline a timer fires is the scheduler's to say.
    ASSERT_TRUE(corvane::test::wait_until(
        [&] {
            std::lock_guard lock(mu);
            return fired.size() == 4;
        },
        10s));
    std::lock_guard lock(mu);
    for (const auto& f : fired) {
        EXPECT_TRUE(f.on_owner);
        EXPECT_GE(f.at, f.deadline);
    }
}

TEST_F(Timers, ACancelledTimerNeverFires) {
    std::atomic<int> cancelled_runs{0};
    std::atomic<bool> kept_ran{false};
    const TimerId cancelled = client.schedule(100ms, [&] { ++cancelled_runs; });
    const TimerId kept = client.schedule(100ms, [&] { kept_ran = true; });
    EXPECT_TRUE(client.cancel_timer(cancelled));
    EXPECT_FALSE(client.cancel_timer(cancelled));  // only once
    // Equal deadlines fire in the order they were set: the cancelled timer
    // would have run before the kept one.
    ASSERT_TRUE(corvane::test::wait_until([&] { return kept_ran.load(); }, 10s));
    EXPECT_EQ(cancelled_runs, 0);
    EXPECT_FALSE(client.cancel_timer(kept));  // it has run
}

TEST_F(Timers, AThousandTimersFireInDeadlineOrder) {
    constexpr int kTimers = 1000;
    // Deadlines over 300 ms, many of them shared: equal deadlines fire in
    // the order they were set.
    std::mt19937 random(17);
    std::uniform_int_distribution<int> ms(0, 60);
    const auto start = Clock::now() + 20ms;
    std::vector<Clock::time_point> deadlines(kTimers);
    for (auto& d : deadlines) d = start + std::chrono::milliseconds(5 * ms(random));
    std::mutex mu;
    std::vector<int> order;
    {
        // Setting them may outlast the first deadlines on a busy machine.
        OwnerHold hold(client);
        for (int i = 0; i < kTimers; ++i) {
            client.schedule_at(deadlines[i], [&, i] {
                std::lock_guard lock(mu);
                order.push_back(i);
            });
        }
    }
    std::vector<int> expected(kTimers);
    std::iota(expected.begin(), expected.end(), 0);
    std::stable_sort(expected.begin(), expected.end(),
                     [&](int a, int b) { return deadlines[a] < deadlines[b]; });
    ASSERT_TRUE(corvane::test::wait_until(
        [&] {
            std::lock_guard lock(mu);
            return order.size() == kTimers;
        },
        10s));
    std::lock_guard lock(mu);
    EXPECT_EQ(order, expected);
}

TEST_F(Timers, AnEndedConnectionTakesNoTimerAndDropsWhatWaits) {
    std::atomic<int> runs{0};
    client.schedule(1h, [&] { ++runs; });
    ASSERT_TRUE(wait_done([&](Done d) { client.disconnect(d); }));
    ASSERT_TRUE(wait_for_connections_to_end(10s));
    EXPECT_EQ(client.schedule(0ms, [&] { ++runs; }), 0u);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runs, 0);
}

// An idle connection, a terminal channel open on it, sleeps in poll until
// its next keepalive is due.
TEST(IdleConnection, UsesNoCpuBetweenKeepalives) {
    TestServer server;
    auto c = server.connect().value();
    auto sink = std::make_shared<RecordingSink>();
    auto channel = open_session_channel(c.client, sink);
    ASSERT_TRUE(channel);
    ASSERT_EQ(wait_answer([&](AnswerDone d) { channel->request(ShellRequest{}, d); }),
              Answer::Accepted);
    std::this_thread::sleep_for(500ms);  // the banner and prompt are in
    const auto before = process_cpu_time();
    std::this_thread::sleep_for(5s);
    const auto used = process_cpu_time() - before;
    std::printf("[ idle     ] CPU time over 5 s: %.3f ms\n",
                static_cast<double>(used.count()) / 1000.0);
    EXPECT_LT(used, 20ms);
    EXPECT_FALSE(c.client->ended());
}

}  // namespace
}  // namespace corvane::testing
