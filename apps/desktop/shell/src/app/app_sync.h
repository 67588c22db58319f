#pragma once

// A sync pass of the application: its account, its record stores and its
// event hub, for the `sync_hosts` command and the background task.

#include <memory>

#include "account/sync_engine.h"
#include "account/sync_trigger.h"

namespace corvane::shell {

struct AppState;

// Runs one full pass; the state stays alive until `done` has run.
void run_sync(std::shared_ptr<AppState> app, SyncDone done);

// The background task's pass. It holds no reference of its own to the
// state: the task hands the state in with each pass.
SyncTrigger::Pass background_sync_pass();

}  // namespace corvane::shell
