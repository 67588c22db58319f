#include "account/sync_trigger.h"

#include <boost/asio/post.hpp>

#include "app/app_state.h"
#include "ipc/runtime.h"

namespace corvane::shell {

struct SyncTask {
    static void start(std::shared_ptr<AppState> app) {
        boost::asio::post(runtime(), [app = std::move(app)]() mutable { pass(std::move(app)); });
    }

    static void pass(std::shared_ptr<AppState> app) {
        SyncTrigger& t = app->sync;
        t.rerun_requested_.exchange(false);
        // Only somebody signed in is synchronised; the test is repeated
        // before every pass.
        if (t.pass_ && app->account.has_token()) {
            auto again = app;
            t.pass_(std::move(app),
                    [again = std::move(again)]() mutable { finish(std::move(again)); });
            return;
        }
        finish(std::move(app));
    }

    static void finish(std::shared_ptr<AppState> app) {
        SyncTrigger& t = app->sync;
        if (t.rerun_requested_.load()) return start(std::move(app));
        t.running_.store(false);
        // A request that came after the load above found the task still
        // running and only raised the flag: pick it up rather than lose it.
        if (t.rerun_requested_.load() && !t.running_.exchange(true)) start(std::move(app));
    }
};

void schedule_sync(std::shared_ptr<AppState> app) {
    if (!app) return;
    SyncTrigger& t = app->sync;
    t.requests_.fetch_add(1);
    if (t.running_.exchange(true)) {
        t.rerun_requested_.exchange(true);
        return;
    }
    SyncTask::start(std::move(app));
}

}  // namespace corvane::shell
