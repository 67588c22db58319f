#pragma once

// The notification inbox commands, spawned and taking the application
// state: notifications_list, notifications_unread_count,
// notification_mark_read and notification_delete.

#include "ipc/dispatcher.h"

namespace corvane::shell {

void register_notification_commands(Dispatcher& dispatcher);

}  // namespace corvane::shell
