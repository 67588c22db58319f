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

// The background task's pass. It holds no reference of its own to the
// state: the task hands the state in with each pass.
SyncTrigger::Pass background_sync_pass();

}  // namespace corvane::shell
