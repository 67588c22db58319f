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

SyncTrigger::Pass background_sync_pass() {
    return [](std::shared_ptr<AppState> app, std::function<void()> done) {
        // The outcome is dropped: a failed pass reports nothing.
        run_sync(sync_target(std::move(app)),
                 [done = std::move(done)](Result<SyncResult>) { done(); });
    };
}

}  // namespace corvane::shell
