// The account page's "Push Notifications" section: this device's
// registration, with its own busy flag and error line.
import { useEffect, useState } from "react";
import { api, errorText, type PushStatus } from "../../api";
import { shownToken } from "./accountRules";
import { useCopy } from "./useCopy";
import { useFormAction } from "../../ui/useFormAction";

export function PushSection() {
  const [status, setStatus] = useState<PushStatus | null>(null);
  const { busy, error, setError, run } = useFormAction();
  const { copied, copy } = useCopy(setError);

  useEffect(() => {
    let live = true;
    api.push.status().then(
      (s) => live && setStatus(s),
      (e: unknown) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [setError]);

  const enable = () =>
    run(async () => {
      setStatus(await api.push.register());
    });
  const disable = () =>
    run(async () => {
      await api.push.unregister();
      setStatus(await api.push.status());
    });

  const token = status?.registered ? status.token : null;
  return (
    <section className="account-section push-section">
      <h3>Push Notifications</h3>
      {token !== null ? (
        <>
          <p className="hint">This device is registered for push notifications.</p>
          <div className="secret-row">
            <code className="secret-box" title={token}>
              {shownToken(token)}
            </code>
            <button type="button" className="secondary" data-wide="copied" onClick={() => void copy(token)}>
              {copied ? "copied" : "copy"}
            </button>
          </div>
          <div className="account-buttons">
            <button type="button" className="secondary" disabled={busy} onClick={() => void disable()}>
              Disable push
            </button>
          </div>
        </>
      ) : (
        <>
          <p className="hint">
            {status === null ? "Checking registration status…" : "Not registered — or not supported on this platform."}
          </p>
          <div className="account-buttons">
            <button type="button" className="secondary" disabled={busy} onClick={() => void enable()}>
              Enable Push
            </button>
          </div>
        </>
      )}
      {error !== null && <div className="connect-error">{error}</div>}
    </section>
  );
}
