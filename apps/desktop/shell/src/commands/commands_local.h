#pragma once

// The local-disk commands of the local pane (listing, home folder, head
// and tail reads, new folder, rename, removal, copy, permission bits) and
// the folder-grant store's list and remove. All of them run on the file
// thread, one after another in dispatch order.

#include "ipc/dispatcher.h"

namespace corvane::shell {

void register_local_commands(Dispatcher& dispatcher);

}  // namespace corvane::shell
