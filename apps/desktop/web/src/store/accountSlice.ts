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

/** A signed-out account has no inbox: its badge goes with it. */
const withAccount = (account: AccountStatus) => (account.loggedIn ? { account } : { account, unreadCount: 0 });

export const createAccountSlice: Slice<AccountState & AccountActions> = (set, get, { api }) => ({
  account: null,
  unreadCount: 0,
  pendingNotificationId: null,
  notificationsNonce: 0,

  setAccount: (account) => set(withAccount(account)),
  refreshAccount: async () => set(withAccount(await api.account.status())),
  // A count asked for before signing out may answer after it.
  setUnreadCount: (n) => set({ unreadCount: get().account?.loggedIn === false ? 0 : n }),
  setPendingNotificationId: (id) => set({ pendingNotificationId: id }),
  bumpNotificationsNonce: () => set((s) => ({ notificationsNonce: s.notificationsNonce + 1 })),
});
