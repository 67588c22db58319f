#include "app/app_sync.h"

#include "app/app_state.h"

namespace corvane::shell {

void run_sync(std::shared_ptr<AppState> app, SyncDone done) {
    SyncStores stores{app->vault, app->key_store, app->forward_store, app->snippet_store};
    std::shared_ptr<EventSink> events = app->events;
    AccountClient* account = &app->account;
    AccountClientPtr client(std::move(app), account);
    run_sync(std::move(client), std::move(stores), std::move(events), std::move(done));
}

SyncTrigger::Pass background_sync_pass() {
    return [](std::shared_ptr<AppState> app, std::function<void()> done) {
        // The outcome is dropped: a failed pass reports nothing.
        run_sync(std::move(app), [done = std::move(done)](AccountResult<SyncResult>) { done(); });
    };
}

}  // namespace corvane::shell
