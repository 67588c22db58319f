#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "app/app_state.h"
#include "sync/sync_trigger.h"
#include "temp_dir.h"
#include "wait_until.h"

using namespace corvane::shell;
using corvane::test::TempDir;
using corvane::test::wait_until;

namespace {

// An application state whose account holds a token or not, with a pass
// that counts and, for the first pass, waits until released.
struct SyncTriggerFixture {
    TempDir dir;
    std::shared_ptr<AppState> app = std::make_shared<AppState>();
    std::atomic<int> passes{0};
    std::mutex mu;
    std::function<void()> held;  // the first pass's completion

    explicit SyncTriggerFixture(bool signed_in, bool hold_first = false) {
        if (signed_in) dir.write("settings.json", R"({"token": "t", "email": "a@b.c"})");
        app->account.load_at_start(dir.path(), default_server_url());
        app->sync.set_pass([this, hold_first](std::function<void()> done) {
            if (++passes == 1 && hold_first) {
                std::lock_guard lock(mu);
                held = std::move(done);
                return;
            }
            done();
        });
    }
    void release_first() {
        std::function<void()> done;
        {
            std::lock_guard lock(mu);
            done = std::move(held);
        }
        done();
    }
    bool idle() { return !app->sync.running(); }
};

TEST(SyncTrigger, BurstDuringAPassGivesExactlyOneMorePass) {
    SyncTriggerFixture f(true, true);
    schedule_sync(f.app);
    ASSERT_TRUE(wait_until([&] { return f.passes == 1; }));
    for (int i = 0; i < 5; ++i) schedule_sync(f.app);
    EXPECT_EQ(f.passes, 1) << "requests during a pass must not start a second task";
    f.release_first();
    ASSERT_TRUE(wait_until([&] { return f.idle(); }));
    EXPECT_EQ(f.passes, 2);

    // Idle again: the next request runs a pass of its own.
    schedule_sync(f.app);
    ASSERT_TRUE(wait_until([&] { return f.passes == 3 && f.idle(); }));
}

TEST(SyncTrigger, NoPassWhileNobodyIsSignedIn) {
    SyncTriggerFixture f(false);
    for (int i = 0; i < 3; ++i) {
        schedule_sync(f.app);
        ASSERT_TRUE(wait_until([&] { return f.idle(); }));
    }
    EXPECT_EQ(f.passes, 0);
}

TEST(SyncTrigger, ManyConcurrentRequestsLoseNone) {
    // Requests from several threads while passes finish: the last request
    // always leads to a pass that starts after it.
    SyncTriggerFixture f(true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) schedule_sync(f.app);
        });
    for (auto& t : threads) t.join();
    const int before = f.passes;
    schedule_sync(f.app);
    ASSERT_TRUE(wait_until([&] { return f.idle() && f.passes > before; }));
}

// A pass that throws, or loses its completion, still ends the task: the
// rerun asked for meanwhile runs, and later requests start passes again.
TEST(SyncTrigger, APassThatThrowsOrDropsItsCompletionEndsAsAFailedOne) {
    for (const bool throws : {true, false}) {
        SCOPED_TRACE(throws ? "throws" : "drops its completion");
        SyncTriggerFixture f(true);
        f.app->sync.set_pass([&](std::function<void()>) {
            if (++f.passes == 1) schedule_sync(f.app);
            if (throws) throw std::runtime_error("pass failed");
        });
        schedule_sync(f.app);
        ASSERT_TRUE(wait_until([&] { return f.passes == 2 && f.idle(); }));
        schedule_sync(f.app);
        ASSERT_TRUE(wait_until([&] { return f.passes == 3 && f.idle(); }));
    }
}

}  // namespace
