#pragma once

// The account commands, all taking the application state: synchronous
// account_status, account_set_server_url, account_logout and push_status;
// spawned account_login, account_register, account_verify_email,
// account_resend_code, account_delete, push_register and push_unregister,
// which reach the account server; spawned sync_hosts, one full sync pass.

#include "ipc/dispatcher.h"

namespace corvane::shell {

void register_account_commands(Dispatcher& dispatcher);

}  // namespace corvane::shell
