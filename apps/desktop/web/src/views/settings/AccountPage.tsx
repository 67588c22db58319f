// The Settings view's "Account" page: sign-in, registration and e-mail
// verification, the signed-in account with sync, push and API keys, and
// deleting the account. Its state starts afresh at every mount.
import { useEffect, useState } from "react";
import { api, errorText, type AccountStatus } from "../../api";
import { pageStore, usePage } from "../../store";
import { DialogFrame } from "../../ui/DialogFrame";
import { DialogFooter } from "../../ui/DialogFooter";
import { ApiKeysSection } from "./ApiKeysSection";
import { PushSection } from "./PushSection";
import { localDateTime } from "../../ui/dateText";
import { codeComplete, Countdown, filterCode, resendLabel, syncMessage } from "./accountRules";
import { useFormAction } from "../../ui/useFormAction";
import "./account.css";

type Mode = "login" | "register" | "verify";

const logFailure = (what: string) => (e: unknown) => console.error(`${what} failed:`, errorText(e));

function useResendCountdown() {
  const [seconds, setSeconds] = useState(0);
  const [countdown] = useState(() => new Countdown(setSeconds));
  useEffect(() => () => countdown.stop(), [countdown]);
  return { seconds, countdown };
}

export function AccountPage() {
  const account = usePage((s) => s.account);
  const [mode, setMode] = useState<Mode>("login");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const { seconds, countdown } = useResendCountdown();
  const { busy, error, setError, run } = useFormAction();

  if (account === null) return null;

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

  let form;
  if (mode === "verify") {
    form = (
      <section className="account-section">
        <h3>Verify your email</h3>
        <p className="hint">We sent a 6-digit code to {account.email ?? email}. Enter it below.</p>
        <div className="form-row">
          <input
            type="text"
            className="code-field"
            placeholder="6-digit code"
            inputMode="numeric"
            autoComplete="one-time-code"
            maxLength={6}
            spellCheck={false}
            autoFocus
            value={code}
            onChange={(e) => setCode(filterCode(e.target.value))}
            onKeyDown={(e) => {
              if (e.key === "Enter" && codeComplete(code)) void verify();
            }}
          />
          <button
            type="button"
            className="primary"
            disabled={busy || !codeComplete(code)}
            onClick={() => void verify()}
          >
            {busy ? "verifying…" : "verify"}
          </button>
        </div>
        <div className="account-buttons">
          <button type="button" className="secondary" disabled={busy || seconds > 0} onClick={() => void resend()}>
            {resendLabel(seconds)}
          </button>
          <button type="button" className="link-btn" onClick={() => setMode("login")}>
            back
          </button>
        </div>
      </section>
    );
  } else if (account.loggedIn) {
    form = (
      <section className="account-section">
        <h3>{account.email}</h3>
        {!account.emailVerified && (
          <div className="connect-error">
            Your email address is not verified.{" "}
            <button
              type="button"
              className="link-btn"
              onClick={() => {
                setError(null);
                setMode("verify");
              }}
            >
              verify now
            </button>
          </div>
        )}
        <div className="account-buttons">
          <button
            type="button"
            className="secondary"
            disabled={busy}
            onClick={() => void pageStore.getState().refreshAccount().catch(logFailure("refreshAccount"))}
          >
            refresh
          </button>
          <button
            type="button"
            className="secondary"
            disabled={busy}
            onClick={() => void runAccount(() => api.account.logout())}
          >
            sign out
          </button>
          <button type="button" className="link-btn danger-link" disabled={busy} onClick={() => setDeleteOpen(true)}>
            Delete account
          </button>
        </div>
      </section>
    );
  } else {
    const register = mode === "register";
    form = (
      <section className="account-section">
        <div className="account-toggle">
          <button type="button" className={register ? "" : "active"} onClick={() => setMode("login")}>
            sign in
          </button>
          <button type="button" className={register ? "active" : ""} onClick={() => setMode("register")}>
            register
          </button>
        </div>
        <div className="account-fields">
          <input
            type="email"
            placeholder="email"
            spellCheck={false}
            value={email}
            onChange={(e) => setEmail(e.target.value)}
          />
          <input
            type="password"
            placeholder={register ? "password (min 8 chars)" : "password"}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void signIn();
            }}
          />
          <button
            type="button"
            className="primary"
            disabled={busy || email === "" || password === ""}
            onClick={() => void signIn()}
          >
            {busy ? (register ? "creating account…" : "signing in…") : register ? "create account" : "sign in"}
          </button>
        </div>
      </section>
    );
  }

  return (
    <div className="settings-cards account-page">
      {form}
      {account.loggedIn && (
        <>
          <section className="account-section">
            <h3>Synchronization</h3>
            <p className="hint">
              {account.lastSyncAt
                ? `Last sync: ${localDateTime(account.lastSyncAt)}`
                : "Never synced. Sync uploads/downloads your saved hosts (last write wins)."}
            </p>
            {message !== null && <p className="sync-message">{message}</p>}
            <div className="account-buttons">
              <button type="button" className="secondary" disabled={busy} onClick={() => void syncNow()}>
                Sync now
              </button>
            </div>
          </section>
          <PushSection />
          <ApiKeysSection serverUrl={account.serverUrl} />
        </>
      )}
      {deleteOpen && (
        <DialogFrame className="account-delete" role="dialog" onDismiss={() => setDeleteOpen(false)}>
          <h3>Delete account?</h3>
          <p className="hint">Your account and all its data will be deleted permanently. This cannot be undone.</p>
          <DialogFooter
            error={error}
            busy={busy}
            label="Delete account"
            busyLabel="deleting…"
            danger
            onAction={() =>
              void runAccount(
                () => api.account.delete(),
                () => setDeleteOpen(false),
              )
            }
            cancelLabel="Cancel"
            onCancel={() => setDeleteOpen(false)}
          />
        </DialogFrame>
      )}
      {error !== null && <div className="connect-error">{error}</div>}
    </div>
  );
}
