#pragma once

// The sync of the application: its account, its record stores and its
// event hub, for the `sync_hosts` command and the background task.

#include <memory>

#include "sync/sync_pass.h"
#include "sync/sync_trigger.h"

namespace corvane::shell {

struct AppState;

// What a pass of `app` works on; the state stays alive with the pass.
SyncTarget sync_target(std::shared_ptr<AppState> app);

// The background task's pass of `app`, whose trigger holds it. It holds
// no strong reference of its own: the task keeps the state alive.
SyncTrigger::Pass background_sync_pass(std::weak_ptr<AppState> app);

}  // namespace corvane::shell
