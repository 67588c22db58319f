/*
 * Tests what happens to sessions and port forwards when a window is destroyed and when the app
 * shuts down. Destroying a window should close only the sessions under that window's exact label,
 * one at a time. Shutdown should close all sessions, and a forward start that is still connecting
 * should leave nothing registered and send no events. FakeSessions records each close in a shared
 * Log and finishes it later on the runtime. HeldConnects keeps each connect callback until the
 * test ends it, and CleanupFixture wires both into a fresh AppState.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "app/app_state.h"
#include "app/cleanup.h"
#include "ipc/runtime.h"
#include "wait_until.h"

namespace corvane::shell {

using corvane::test::wait_until;

namespace {

// Guarded by a mutex because FakeSessions adds lines from runtime threads while the test reads
// them; get returns a copy, so comparisons run without holding the lock.
struct Log {
    std::mutex mu;
    std::vector<std::string> lines;
    void add(std::string s) {
        std::lock_guard lock(mu);
        lines.push_back(std::move(s));
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mu);
        return lines;
    }
};

// Closes asynchronously, like a registry whose disconnects take network
// round trips, and notices overlapping closes.
class FakeSessions : public SessionCloser {
  public:
    explicit FakeSessions(Log& log) : log_(log) {}
    void close_session(std::uint64_t id, std::function<void()> done) override {
        // exchange returns the earlier value, so a close that starts before the previous one has
        // finished logs "overlap", which the exact-log checks would then catch.
        if (busy_.exchange(true)) log_.add("overlap");
        log_.add("close " + std::to_string(id));
        // busy_ is cleared before done runs, so a next close started from inside done does not
        // count as overlapping.
        boost::asio::post(runtime(), [this, done] {
            busy_ = false;
            done();
        });
    }
    void close_all_sessions(std::function<void()> done) override {
        log_.add("close all");
        boost::asio::post(runtime(), done);
    }

  private:
    Log& log_;
    std::atomic<bool> busy_{false};
};

// Connects nothing: each attempt waits until the test ends it.
struct HeldConnects {
    std::mutex mu;
    std::vector<std::function<void(Result<ConnectedClient>)>> waiting;
    // The returned connector captures this, so the HeldConnects object must outlive every connect
    // made through it.
    ForwardConnector connector() {
        return [this](ConnectTarget, std::function<void(Result<ConnectedClient>)> done) {
            std::lock_guard lock(mu);
            waiting.push_back(std::move(done));
        };
    }
    std::size_t count() {
        std::lock_guard lock(mu);
        return waiting.size();
    }
    // Callbacks are moved out under the lock and run after it is released, so a callback that
    // starts another connect can lock mu again without deadlocking.
    void fail_all(const std::string& why) {
        std::vector<std::function<void(Result<ConnectedClient>)>> all;
        {
            std::lock_guard lock(mu);
            all.swap(waiting);
        }
        for (auto& done : all) done(fail(CoreError::ssh(why)));
    }
};

struct CleanupFixture {
    Log log;
    HeldConnects connects;
    std::shared_ptr<AppState> app = std::make_shared<AppState>();
    // Initialised after app because it is declared later and needs app->events.
    std::string page = app->events->open_window({});
    CleanupFixture() {
        app->session_closer = std::make_shared<FakeSessions>(log);
        app->forward_manager = std::make_shared<ForwardManager>(app->events, connects.connector());
        // Subscribes the page to forward-status so events() can count anything a forward sends.
        app->events->listen(page, "forward-status");
    }
    // Starts a local rule whose connection is still being made.
    void start_forward(const std::string& id) {
        ForwardRule rule;
        rule.id = id;
        rule.bind_host = "127.0.0.1";
        rule.enabled = true;
        app->forward_manager->start(rule, ConnectTarget{}, [this, id](Result<ForwardStatus> r) {
            log.add("start " + id + ": " + (r ? "running" : r.error().to_string()));
        });
    }
    // Counts only the messages waiting in the page's next batch.
    std::size_t events() { return app->events->next_batch(page).messages.size(); }
};

TEST(Cleanup, DestroyedWindowClosesItsOwnSessionsOneAfterAnother) {
    CleanupFixture f;
    f.app->session_windows.insert(1, "A");
    f.app->session_windows.insert(2, "B");
    f.app->session_windows.insert(3, "A");
    f.app->session_windows.insert(4, "A");
    // Session 5's window "a" must survive destroying "A".
    f.app->session_windows.insert(5, "a");  // labels compare byte for byte
    f.app->session_windows.erase(4);        // disconnected by the page before
    // Of A's sessions, only 1 and 3 are left after erasing 4, so exactly two closes are expected,
    // in that order and with no overlap.
    on_window_destroyed(*f.app, "A");
    ASSERT_TRUE(wait_until([&] { return f.log.get().size() == 2; }));
    EXPECT_EQ(f.log.get(), (std::vector<std::string>{"close 1", "close 3"}));
    EXPECT_EQ(f.app->session_windows.size(), 2u);
    // take_window("B") yields [2], which shows that only A's entries were removed.
    EXPECT_EQ(f.app->session_windows.take_window("B"), (std::vector<std::uint64_t>{2}));
}

TEST(Cleanup, WindowWithoutSessionsChangesNothing) {
    CleanupFixture f;
    f.app->session_windows.insert(1, "B");
    on_window_destroyed(*f.app, "A");
    // Gives any wrongly posted close time to appear before the empty log is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(f.log.get().empty());
    EXPECT_EQ(f.app->session_windows.size(), 1u);
}

// A start still connecting at exit registers nothing when it finishes
// later, and the exit emits nothing. (Running rules: the forward suite.)
TEST(Cleanup, ExitForgetsAStartStillConnectingAndEmitsNothing) {
    CleanupFixture f;
    f.start_forward("r1");
    ASSERT_EQ(f.connects.count(), 1u);
    shutdown_cleanup(*f.app);
    EXPECT_EQ(f.log.get(), (std::vector<std::string>{"close all"}));
    // The held connect finishes only after shutdown, and its callback still reports the failure,
    // but no forward is registered and no event is sent.
    f.connects.fail_all("gone");
    EXPECT_EQ(f.log.get(), (std::vector<std::string>{"close all", "start r1: ssh error: gone"}));
    EXPECT_TRUE(f.app->forward_manager->list_status().empty());
    EXPECT_EQ(f.events(), 0u);

    // Nothing running: finishes at once.
    CleanupFixture empty;
    // With no forwards at all, shutdown only logs the close of all sessions.
    shutdown_cleanup(*empty.app);
    EXPECT_EQ(empty.log.get(), (std::vector<std::string>{"close all"}));
}

}  // namespace

}  // namespace corvane::shell
