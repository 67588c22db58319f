// Lies over a pane whose session ended or failed, and reconnects it. It stays
// up while an attempt started from it runs.
import { useEffect, useState } from "react";
import { errorText, type ConnectRequest } from "../../api";
import { AdvancedQuickConnect } from "../../views/hosts/AdvancedQuickConnect";
import { PassphraseDialog } from "../../ui/PassphraseDialog";
import { pageStore } from "../../store";
import type { SessionTab } from "../../store/types";
import { restoreDeps } from "./deps";
import { reconnectStep } from "./layoutSnapshot";
import { reconnectAttempt } from "./sessionRestore";
import "./reconnect.css";

export const hostGoneText = "Saved host not found in the vault.";

type Asking = null | { kind: "passphrase"; name: string } | { kind: "form" };

function reloadLists() {
  const s = pageStore.getState();
  s.refreshHosts().catch((e: unknown) => console.error("refreshHosts failed:", errorText(e)));
  s.refreshKeys().catch((e: unknown) => console.error("refreshKeys failed:", errorText(e)));
}

export function ReconnectOverlay({ tab }: { tab: SessionTab }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState<Asking>(null);
  const shown = tab.status === "closed" || tab.status === "error" || busy;

  useEffect(() => {
    if (shown) reloadLists();
  }, [shown]);

  if (!shown) return null;

  const attempt = async (keyPassphrase: string | null, request?: ConnectRequest) => {
    setBusy(true);
    setError(null);
    const failure = await reconnectAttempt(restoreDeps, tab.id, tab.reconnect, keyPassphrase, request);
    // On success the tab has a new id and this overlay is gone with its pane.
    if (failure !== null) {
      setError(failure);
      setBusy(false);
    }
    return failure;
  };

  const press = () => {
    const { hosts, keys } = pageStore.getState();
    const step = reconnectStep(tab.reconnect, tab.title, hosts, keys);
    if (step.kind === "host gone") setError(hostGoneText);
    else if (step.kind === "ask password") setAsking({ kind: "form" });
    else if (step.kind === "ask passphrase") setAsking({ kind: "passphrase", name: step.name });
    else void attempt(null);
  };

  const submitPassphrase = (text: string) => {
    setAsking(null);
    const target = tab.reconnect;
    if (target.kind === "adhoc") void attempt(null, { ...target.request, keyPassphrase: text === "" ? null : text });
    else void attempt(text);
  };

  return (
    <div className="reconnect-overlay">
      <div className="reconnect-card">
        <h3>Connection lost</h3>
        {asking?.kind === "form" && tab.reconnect.kind === "adhoc" ? (
          // The form shows its own failures.
          <AdvancedQuickConnect initial={tab.reconnect.request} onConnect={(request) => attempt(null, request)} />
        ) : (
          <>
            {error !== null && <div className="connect-error">{error}</div>}
            <button type="button" className="primary" disabled={busy} onClick={press}>
              {busy ? "Reconnecting…" : "Reconnect"}
            </button>
          </>
        )}
      </div>
      {asking?.kind === "passphrase" && (
        <PassphraseDialog host={{ name: asking.name }} onSubmit={submitPassphrase} onClose={() => setAsking(null)} />
      )}
    </div>
  );
}
