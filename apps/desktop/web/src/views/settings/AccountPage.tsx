// The Settings view's "Account" page: sign-in, registration and e-mail
// verification, the signed-in account with sync, push and API keys, and
// deleting the account. What it holds and does is useAccountPage's.
import { DialogFrame } from "../../ui/DialogFrame";
import { DialogFooter } from "../../ui/DialogFooter";
import { ApiKeysSection } from "./ApiKeysSection";
import { PushSection } from "./PushSection";
import { localDateTime } from "../../ui/dateText";
import { codeComplete, resendLabel } from "./accountRules";
import { useAccountPage } from "./useAccountPage";
import "./account.css";

export function AccountPage() {
  const page = useAccountPage();
  const { account, busy } = page;

  if (account === null) return null;

  let form;
  if (page.mode === "verify") {
    form = (
      <section className="account-section">
        <h3>Verify your email</h3>
        <p className="hint">We sent a 6-digit code to {account.email ?? page.email}. Enter it below.</p>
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
            value={page.code}
            onChange={(e) => page.typeCode(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && codeComplete(page.code)) void page.verify();
            }}
          />
          <button
            type="button"
            className="primary"
            disabled={busy || !codeComplete(page.code)}
            onClick={() => void page.verify()}
          >
            {busy ? "verifying…" : "verify"}
          </button>
        </div>
        <div className="account-buttons">
          <button
            type="button"
            className="secondary"
            disabled={busy || page.seconds > 0}
            onClick={() => void page.resend()}
          >
            {resendLabel(page.seconds)}
          </button>
          <button type="button" className="link-btn" onClick={() => page.setMode("login")}>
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
            <button type="button" className="link-btn" onClick={page.verifyNow}>
              verify now
            </button>
          </div>
        )}
        <div className="account-buttons">
          <button type="button" className="secondary" disabled={busy} onClick={() => void page.refresh()}>
            refresh
          </button>
          <button type="button" className="secondary" disabled={busy} onClick={() => void page.signOut()}>
            sign out
          </button>
          <button
            type="button"
            className="link-btn danger-link"
            disabled={busy}
            onClick={() => page.setDeleteOpen(true)}
          >
            Delete account
          </button>
        </div>
      </section>
    );
  } else {
    const register = page.mode === "register";
    form = (
      <section className="account-section">
        <div className="account-toggle">
          <button type="button" className={register ? "" : "active"} onClick={() => page.setMode("login")}>
            sign in
          </button>
          <button type="button" className={register ? "active" : ""} onClick={() => page.setMode("register")}>
            register
          </button>
        </div>
        <div className="account-fields">
          <input
            type="email"
            placeholder="email"
            spellCheck={false}
            value={page.email}
            onChange={(e) => page.setEmail(e.target.value)}
          />
          <input
            type="password"
            placeholder={register ? "password (min 8 chars)" : "password"}
            value={page.password}
            onChange={(e) => page.setPassword(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void page.signIn();
            }}
          />
          <button
            type="button"
            className="primary"
            disabled={busy || page.email === "" || page.password === ""}
            onClick={() => void page.signIn()}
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
            {page.message !== null && <p className="sync-message">{page.message}</p>}
            <div className="account-buttons">
              <button type="button" className="secondary" disabled={busy} onClick={() => void page.syncNow()}>
                Sync now
              </button>
            </div>
          </section>
          <PushSection />
          <ApiKeysSection serverUrl={account.serverUrl} />
        </>
      )}
      {page.deleteOpen && (
        <DialogFrame className="account-delete" role="dialog" onDismiss={() => page.setDeleteOpen(false)}>
          <h3>Delete account?</h3>
          <p className="hint">Your account and all its data will be deleted permanently. This cannot be undone.</p>
          <DialogFooter
            error={page.error}
            busy={busy}
            label="Delete account"
            busyLabel="deleting…"
            danger
            onAction={() => void page.deleteAccount()}
            cancelLabel="Cancel"
            onCancel={() => page.setDeleteOpen(false)}
          />
        </DialogFrame>
      )}
      {page.error !== null && <div className="connect-error">{page.error}</div>}
    </div>
  );
}
