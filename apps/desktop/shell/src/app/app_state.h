#pragma once

// The one application state, registered at start-up and shared by every
// command that takes it. Members follow the order in which start-up builds
// them.

#include <filesystem>
#include <memory>

#include "account/account.h"
#include "app/flood_budget.h"
#include "app/session_closer.h"
#include "app/session_windows.h"
#include "forward/forward_manager.h"
#include "ipc/command_call.h"
#include "ipc/event_hub.h"
#include "keys/key_store.h"
#include "records/forward_store.h"
#include "records/host_vault.h"
#include "records/snippet_store.h"
#include "sftp/sftp_client.h"
#include "ssh/session_manager.h"
#include "sync/sync_trigger.h"
#include "trust/host_key_prompt.h"

namespace corvane::shell {

struct AppState : CommandState {
    // The record stores, each rooted at the data directory.
    HostVault vault;
    KeyStore key_store;
    ForwardStore forward_store;
    SnippetStore snippet_store;

    AccountClient account;
    std::filesystem::path data_dir;

    // Pending host-key answers, shared with the host-key prompt callback.
    std::shared_ptr<HostKeySenders> host_key_senders = std::make_shared<HostKeySenders>();
    HostKeyPromptCallback host_key_prompt;

    // The registry of live sessions, through which connections are made.
    std::shared_ptr<SessionManager> session_manager;
    // What the window and exit clean-up use of it (a test may substitute).
    std::shared_ptr<SessionCloser> session_closer;
    // The running forward rules, each on a connection of its own made
    // through the session manager's procedure.
    std::shared_ptr<ForwardManager> forward_manager;
    // How the file commands' SFTP clients run (tests shorten the limit).
    sftp::SftpOptions sftp;

    SessionWindows session_windows;

    // Every event and every answer to a page goes through the hub.
    std::shared_ptr<EventHub> events = std::make_shared<EventHub>();
    // How much terminal output the desktop view may hold back in a flood.
    std::shared_ptr<FloodBudgets> floods = std::make_shared<FloodBudgets>(events);

    // The background sync flags.
    SyncTrigger sync;
};

// The application state of a command that takes it. A dispatcher is only
// ever given an AppState to manage, so the call's state is one.
inline AppState& app_state(const Call& c) {
    return static_cast<AppState&>(c.state());
}
inline std::shared_ptr<AppState> shared_app_state(const Call& c) {
    return std::static_pointer_cast<AppState>(c.shared_state());
}

// Asks for a background sync of this application; never fails, never waits.
inline void schedule_sync(std::shared_ptr<AppState> app) {
    if (!app) return;
    auto& trigger = app->sync;
    auto& account = app->account;
    schedule_sync(std::move(app), trigger, account);
}

}  // namespace corvane::shell
