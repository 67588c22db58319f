// The account on the account server: status, server address, sign-up,
// sign-in and out, e-mail verification, deletion.
import type { Invoke } from "./transport/invoke";

export interface AccountStatus {
  serverUrl: string;
  loggedIn: boolean;
  email: string | null;
  lastSyncAt: string | null;
  emailVerified: boolean;
}

export function accountCommands(invoke: Invoke) {
  return {
    status: () => invoke<AccountStatus>("account_status", {}),
    /** Signs out, also for the same address. */
    setServerUrl: (url: string) => invoke<AccountStatus>("account_set_server_url", { url }),
    logout: () => invoke<AccountStatus>("account_logout", {}),
    login: (email: string, password: string) => invoke<AccountStatus>("account_login", { email, password }),
    register: (email: string, password: string) => invoke<AccountStatus>("account_register", { email, password }),
    verifyEmail: (code: string) => invoke<AccountStatus>("account_verify_email", { code }),
    resendCode: () => invoke<null>("account_resend_code", {}),
    delete: () => invoke<AccountStatus>("account_delete", {}),
  };
}
