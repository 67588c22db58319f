#pragma once

// Start-up: the data directory, the application state and the first
// background sync.

#include <expected>
#include <memory>
#include <string>

#include "account/account.h"
#include "app/data_dir.h"

namespace corvane::shell {

struct AppState;
class Dispatcher;

// Resolves and creates the data directory, builds AppState (reading
// settings.json against the built-in account-server address `builtin_url`),
// registers it with the dispatcher and schedules a background sync. Fails
// with a one-line message when no data directory can be made.
Result<std::shared_ptr<AppState>> setup_app(Dispatcher& dispatcher, const DataDirEnv& env,
                                            const std::string& builtin_url = default_server_url());

}  // namespace corvane::shell
