#pragma once

// The key commands: keys_list, keys_import, keys_generate, keys_delete and
// keys_export (synchronous) and keys_deploy (spawned); all take the
// application state.

#include "ipc/dispatcher.h"

namespace corvane::shell {

void register_key_commands(Dispatcher& dispatcher);

}  // namespace corvane::shell
