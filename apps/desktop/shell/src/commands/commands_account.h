#pragma once

// The synchronous account commands: account_status, account_set_server_url,
// account_logout and push_status (all take the application state).

#include "ipc/dispatcher.h"

namespace corvane::shell {

void register_account_commands(Dispatcher& dispatcher);

}  // namespace corvane::shell
