#pragma once

// Start-up: the data directory, the application state and the first
// background sync, and the command table as far as bodies exist.

#include <expected>
#include <memory>
#include <string>

#include "data_dir.h"

namespace corvane::shell {

struct AppState;
class Dispatcher;

// Resolves and creates the data directory, builds AppState (reading
// settings.json), registers it with the dispatcher and schedules a
// background sync. Fails with a one-line message when no data directory
// can be made.
std::expected<std::shared_ptr<AppState>, std::string> setup_app(Dispatcher& dispatcher,
                                                                const DataDirEnv& env);

// Registers every command whose body exists, with its mode.
void register_commands(Dispatcher& dispatcher);

}  // namespace corvane::shell
