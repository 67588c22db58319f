// The account on the account server: status, server address, sign-up,
// sign-in and out, e-mail verification, deletion.
import type { Call } from "./transport/invoke";

export function accountCommands(call: Call) {
  return {
    status: () => call("account_status", {}),
    /** Signs out, also for the same address. */
    setServerUrl: (url: string) => call("account_set_server_url", { url }),
    logout: () => call("account_logout", {}),
    login: (email: string, password: string) => call("account_login", { email, password }),
    register: (email: string, password: string) => call("account_register", { email, password }),
    verifyEmail: (code: string) => call("account_verify_email", { code }),
    resendCode: () => call("account_resend_code", {}),
    delete: () => call("account_delete", {}),
  };
}
