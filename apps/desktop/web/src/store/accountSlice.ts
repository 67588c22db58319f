// The account's status and the notification inbox's counters.
import type { AccountStatus } from "../api";
import type { Slice } from "./slice";

export interface AccountState {
  account: AccountStatus | null;
  unreadCount: number;
  pendingNotificationId: string | null;
  /** Changes when a notification arrives, so the inbox reloads. */
  notificationsNonce: number;
}

export interface AccountActions {
  setAccount: (account: AccountStatus) => void;
  refreshAccount: () => Promise<void>;
  setUnreadCount: (n: number) => void;
  setPendingNotificationId: (id: string | null) => void;
  bumpNotificationsNonce: () => void;
}

export const createAccountSlice: Slice<AccountState & AccountActions> = (set, _get, { api }) => ({
  account: null,
  unreadCount: 0,
  pendingNotificationId: null,
  notificationsNonce: 0,

  setAccount: (account) => set({ account }),
  refreshAccount: async () => set({ account: await api.account.status() }),
  setUnreadCount: (n) => set({ unreadCount: n }),
  setPendingNotificationId: (id) => set({ pendingNotificationId: id }),
  bumpNotificationsNonce: () => set((s) => ({ notificationsNonce: s.notificationsNonce + 1 })),
});
