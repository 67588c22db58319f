#include "sync/sync_trigger.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>

#include <boost/asio/post.hpp>

#include "account/account.h"
#include "ipc/runtime.h"

namespace corvane::shell {

// One background task: the owner it keeps alive, and its trigger and
// account, which live inside it.
struct SyncTask {
    std::shared_ptr<void> owner;
    SyncTrigger* trigger;
    AccountClient* account;

    static void start(SyncTask task) {
        boost::asio::post(runtime(), [task = std::move(task)]() mutable { pass(std::move(task)); });
    }

    static void pass(SyncTask task);

    static void finish(SyncTask task) {
        SyncTrigger& t = *task.trigger;
        if (t.rerun_requested_.load()) return start(std::move(task));
        if (t.end_hook_) t.end_hook_();
        t.running_.store(false);
        // A request that came after the load above found the task still
        // running and only raised the flag: pick it up rather than lose it.
        bool idle = false;
        if (t.rerun_requested_.load() && t.running_.compare_exchange_strong(idle, true))
            start(std::move(task));
    }
};

namespace {

// The task while a pass holds it. Its completion hands the task on once;
// if the pass throws or drops the completion uncalled, the last copy
// going away does the same, so the running flag is never left set.
class PassTicket {
  public:
    explicit PassTicket(SyncTask task) : task_(std::move(task)) {}
    PassTicket(const PassTicket&) = delete;
    PassTicket& operator=(const PassTicket&) = delete;
    ~PassTicket() { complete(); }

    void complete() {
        std::optional<SyncTask> task;
        {
            std::lock_guard lock(mu_);
            task.swap(task_);
        }
        if (task) SyncTask::finish(std::move(*task));
    }

  private:
    std::mutex mu_;
    std::optional<SyncTask> task_;
};

}  // namespace

void SyncTask::pass(SyncTask task) {
    SyncTrigger& t = *task.trigger;
    t.rerun_requested_.exchange(false);
    // Only somebody signed in is synchronised; the test is repeated
    // before every pass.
    if (!t.pass_ || !task.account->has_token()) return finish(std::move(task));
    auto ticket = std::make_shared<PassTicket>(std::move(task));
    // A pass reports its failures as values; one that throws all the same
    // is a fault worth a line. Either way the ticket ends the pass when its
    // last copy goes, and the next one runs.
    try {
        t.pass_([ticket] { ticket->complete(); });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane: a sync pass failed: %s\n", e.what());
    } catch (...) {
        std::fputs("corvane: a sync pass failed\n", stderr);
    }
}

void schedule_sync(std::shared_ptr<void> owner, SyncTrigger& trigger, AccountClient& account) {
    if (!owner) return;
    trigger.requests_.fetch_add(1);
    if (trigger.running_.exchange(true)) {
        trigger.rerun_requested_.exchange(true);
        return;
    }
    SyncTask::start(SyncTask{std::move(owner), &trigger, &account});
}

}  // namespace corvane::shell
