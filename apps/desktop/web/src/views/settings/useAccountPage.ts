// What the Account page holds and does: the form's mode and fields, the
// resend countdown, the sync message, the delete dialog, and the account
// actions with one busy flag and one error line. It starts afresh at every
// mount.
import { useEffect, useState } from "react";
import { api, errorText, type AccountStatus } from "../../api";
import { pageStore, usePage } from "../../store";
import { useFormAction } from "../../ui/useFormAction";
import { Countdown, filterCode, syncMessage } from "./accountRules";

export type AccountMode = "login" | "register" | "verify";

const logFailure = (what: string) => (e: unknown) => console.error(`${what} failed:`, errorText(e));

function useResendCountdown() {
  const [seconds, setSeconds] = useState(0);
  const [countdown] = useState(() => new Countdown(setSeconds));
  useEffect(() => () => countdown.stop(), [countdown]);
  return { seconds, countdown };
}

export function useAccountPage() {
  const account = usePage((s) => s.account);
  const [mode, setMode] = useState<AccountMode>("login");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const { seconds, countdown } = useResendCountdown();
  const { busy, error, setError, run } = useFormAction();

  /** The one wrapper of the account actions: the answer becomes the store's account. */
  const runAccount = (action: () => Promise<AccountStatus>, before?: (status: AccountStatus) => void) =>
    run(async () => {
      const status = await action();
      before?.(status);
      pageStore.getState().setAccount(status);
    });

  // Enter in the password field skips the empty checks of the button.
  const signIn = () =>
    runAccount(
      () => (mode === "register" ? api.account.register(email, password) : api.account.login(email, password)),
      (status) => {
        if (!status.emailVerified) {
          setMode("verify");
          countdown.start();
        }
        // Signing in pulled the hosts without telling anybody.
        pageStore.getState().refreshHosts().catch(logFailure("refreshHosts"));
      },
    );
  const verify = () =>
    runAccount(
      () => api.account.verifyEmail(code),
      () => {
        setCode("");
        setMode("login");
      },
    );
  const resend = () =>
    run(async () => {
      await api.account.resendCode();
      countdown.start();
    });
  const syncNow = () =>
    run(async () => {
      setMessage(null);
      const result = await api.sync.hosts();
      setMessage(syncMessage(result));
      const s = pageStore.getState();
      await s.refreshAccount().catch(logFailure("refreshAccount"));
      if (result.action === "pulled") await s.refreshHosts().catch(logFailure("refreshHosts"));
    });

  return {
    account,
    mode,
    setMode,
    email,
    setEmail,
    password,
    setPassword,
    code,
    /** Keeps what the code field may hold of the text typed. */
    typeCode: (text: string) => setCode(filterCode(text)),
    message,
    deleteOpen,
    setDeleteOpen,
    seconds,
    busy,
    error,
    signIn,
    verify,
    resend,
    syncNow,
    verifyNow: () => {
      setError(null);
      setMode("verify");
    },
    refresh: () => pageStore.getState().refreshAccount().catch(logFailure("refreshAccount")),
    signOut: () => runAccount(() => api.account.logout()),
    deleteAccount: () =>
      runAccount(
        () => api.account.delete(),
        () => setDeleteOpen(false),
      ),
  };
}
