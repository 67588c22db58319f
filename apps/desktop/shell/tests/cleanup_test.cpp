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

using namespace corvane;
using namespace corvane::shell;
using corvane::test::wait_until;

namespace {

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
        if (busy_.exchange(true)) log_.add("overlap");
        log_.add("close " + std::to_string(id));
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

struct Fixture {
    Log log;
    std::shared_ptr<AppState> app = std::make_shared<AppState>();
    Fixture() {
        app->session_closer = std::make_shared<FakeSessions>(log);
        app->forward_manager = std::make_shared<ForwardManager>("/nonexistent");
    }
    void add_forward(const std::string& id) {
        std::lock_guard lock(app->forward_manager->running_mu);
        app->forward_manager->running[id] =
            RunningForward{ForwardKind::Local, 2222, [this, id](std::function<void()> done) {
                               log.add("stop " + id);
                               boost::asio::post(runtime(), done);
                           }};
    }
};

TEST(Cleanup, DestroyedWindowClosesItsOwnSessionsOneAfterAnother) {
    Fixture f;
    f.app->session_windows.insert(1, "A");
    f.app->session_windows.insert(2, "B");
    f.app->session_windows.insert(3, "A");
    f.app->session_windows.insert(4, "A");
    f.app->session_windows.insert(5, "a");  // labels compare byte for byte
    f.app->session_windows.erase(4);        // disconnected by the page before
    on_window_destroyed(*f.app, "A");
    ASSERT_TRUE(wait_until([&] { return f.log.get().size() == 2; }));
    EXPECT_EQ(f.log.get(), (std::vector<std::string>{"close 1", "close 3"}));
    EXPECT_EQ(f.app->session_windows.size(), 2u);
    EXPECT_EQ(f.app->session_windows.take_window("B"), (std::vector<std::uint64_t>{2}));
}

TEST(Cleanup, WindowWithoutSessionsChangesNothing) {
    Fixture f;
    f.app->session_windows.insert(1, "B");
    on_window_destroyed(*f.app, "A");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(f.log.get().empty());
    EXPECT_EQ(f.app->session_windows.size(), 1u);
}

TEST(Cleanup, ExitStopsEveryForwardBeforeClosingSessions) {
    Fixture f;
    f.add_forward("r1");
    f.add_forward("r2");
    shutdown_cleanup(*f.app);
    EXPECT_EQ(f.log.get(), (std::vector<std::string>{"stop r1", "stop r2", "close all"}));
    EXPECT_TRUE(f.app->forward_manager->running.empty());

    // Nothing running: finishes at once.
    Fixture empty;
    shutdown_cleanup(*empty.app);
    EXPECT_EQ(empty.log.get(), (std::vector<std::string>{"close all"}));
}

}  // namespace
