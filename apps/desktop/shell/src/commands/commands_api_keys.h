#pragma once

// The API-key commands, spawned and taking the application state:
// apikey_list, apikey_create and apikey_revoke.

#include "ipc/dispatcher.h"

namespace corvane::shell {

void register_api_key_commands(Dispatcher& dispatcher);

}  // namespace corvane::shell
