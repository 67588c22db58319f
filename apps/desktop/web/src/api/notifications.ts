// The notification inbox on the account server (snake_case keys are the
// server's).
import type { Invoke } from "./transport/invoke";

export interface NotificationDto {
  id: string;
  title: string;
  body: string;
  /** "sftp" when `payload` names a file. */
  kind: string;
  payload: string;
  read_at?: string | null;
  created_at: string;
}

export function notificationCommands(invoke: Invoke) {
  return {
    /** Newest first; `before` is the id of the last one shown. */
    list: (before: string | null, limit: number | null) =>
      invoke<NotificationDto[]>("notifications_list", { before, limit }),
    unreadCount: () => invoke<number>("notifications_unread_count", {}),
    markRead: (id: string) => invoke<null>("notification_mark_read", { id }),
    delete: (id: string) => invoke<null>("notification_delete", { id }),
  };
}
