#include "account/sync_trigger.h"

#include <boost/asio/post.hpp>

#include "account/account.h"
#include "ipc/runtime.h"

namespace corvane::shell {

// One background task: the application it keeps alive, and its trigger and
// account, which live inside it.
struct SyncTask {
    std::shared_ptr<AppState> app;
    SyncTrigger* trigger;
    AccountClient* account;

    static void start(SyncTask task) {
        boost::asio::post(runtime(), [task = std::move(task)]() mutable { pass(std::move(task)); });
    }

    static void pass(SyncTask task) {
        SyncTrigger& t = *task.trigger;
        t.rerun_requested_.exchange(false);
        // Only somebody signed in is synchronised; the test is repeated
        // before every pass.
        if (t.pass_ && task.account->has_token()) {
            auto app = task.app;
            t.pass_(std::move(app),
                    [task = std::move(task)]() mutable { finish(std::move(task)); });
            return;
        }
        finish(std::move(task));
    }

    static void finish(SyncTask task) {
        SyncTrigger& t = *task.trigger;
        if (t.rerun_requested_.load()) return start(std::move(task));
        t.running_.store(false);
        // A request that came after the load above found the task still
        // running and only raised the flag: pick it up rather than lose it.
        if (t.rerun_requested_.load() && !t.running_.exchange(true)) start(std::move(task));
    }
};

void schedule_sync(std::shared_ptr<AppState> app, SyncTrigger& trigger, AccountClient& account) {
    if (!app) return;
    trigger.requests_.fetch_add(1);
    if (trigger.running_.exchange(true)) {
        trigger.rerun_requested_.exchange(true);
        return;
    }
    SyncTask::start(SyncTask{std::move(app), &trigger, &account});
}

}  // namespace corvane::shell
