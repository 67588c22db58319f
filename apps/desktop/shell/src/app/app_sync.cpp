#include "app/app_sync.h"

#include "app/app_state.h"

namespace corvane::shell {

SyncTarget sync_target(std::shared_ptr<AppState> app) {
    SyncTarget target{
        {}, app->vault, app->key_store, app->forward_store, app->snippet_store, app->events};
    AccountClient* account = &app->account;
    target.client = AccountClientPtr(std::move(app), account);
    return target;
}

SyncTrigger::Pass background_sync_pass(std::weak_ptr<AppState> app) {
    // The trigger lives in the application: holding it strongly here would
    // keep it alive for ever. A running pass's task keeps it alive.
    return [app = std::move(app)](std::function<void()> done) {
        auto held = app.lock();
        if (!held) return done();
        // The outcome is dropped: a failed pass reports nothing.
        run_sync(sync_target(std::move(held)),
                 [done = std::move(done)](Result<SyncResult>) { done(); });
    };
}

}  // namespace corvane::shell
