#pragma once

// The platform answers: local_sandboxed and platform_ios_on_mac (false),
// local_grants_add (refused here).

#include "ipc/dispatcher.h"

namespace corvane::shell {

void register_platform_commands(Dispatcher& dispatcher);

}  // namespace corvane::shell
