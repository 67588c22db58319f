// The notification inbox on the account server.
import type { Call } from "./transport/invoke";

export function notificationCommands(call: Call) {
  return {
    /** Newest first; `before` is the id of the last one shown. */
    list: (before: string | null, limit: number | null) => call("notifications_list", { before, limit }),
    unreadCount: () => call("notifications_unread_count", {}),
    markRead: (id: string) => call("notification_mark_read", { id }),
    delete: (id: string) => call("notification_delete", { id }),
  };
}
