#pragma once

// The known-hosts commands and the host-key answer: known_hosts_list,
// known_hosts_delete and resolve_host_key (all synchronous, all take the
// application state).

#include "ipc/dispatcher.h"

namespace corvane::shell {

void register_known_hosts_commands(Dispatcher& dispatcher);

}  // namespace corvane::shell
