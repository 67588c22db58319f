#pragma once

// The saved-record commands: vault_list_hosts, vault_save_host,
// vault_delete_host, forward_list, forward_save, snippet_list, snippet_save
// and snippet_delete (all synchronous, all take the application state).

#include "ipc/dispatcher.h"

namespace corvane::shell {

void register_record_commands(Dispatcher& dispatcher);

}  // namespace corvane::shell
