#pragma once

// The account commands, all taking the application state: synchronous
// account_status, account_set_server_url, account_logout and push_status;
// spawned account_login, account_register, push_register and
// push_unregister, which reach the account server.

#include "ipc/dispatcher.h"

namespace corvane::shell {

void register_account_commands(Dispatcher& dispatcher);

}  // namespace corvane::shell
