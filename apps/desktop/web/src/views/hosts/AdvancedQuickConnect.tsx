// An ad-hoc connection with every field: port, user, password or key file.
// Its values last while it is shown.
import { useState, type FormEvent } from "react";
import { api, errorText, type ConnectRequest } from "../../api";
import { useSandboxed } from "../../ui/platform";
import { AddressFields } from "./AddressFields";
import { advancedRequest, type AdvancedFields } from "./hostForms";
import "./hosts.css";

export interface AdvancedQuickConnectProps {
  /** Host, port and user to start with (a reconnect that needs the password typed again). */
  initial?: { host: string; port: number; username: string };
  /** Connects; resolves with the error text to show, or null on success. */
  onConnect: (request: ConnectRequest) => Promise<string | null>;
}

export function AdvancedQuickConnect({ initial, onConnect }: AdvancedQuickConnectProps) {
  const sandboxed = useSandboxed();
  const [f, setF] = useState<AdvancedFields>({
    host: initial?.host ?? "",
    port: initial ? String(initial.port) : "22",
    username: initial?.username ?? "",
    useKey: false,
    password: "",
    keyPath: "",
    passphrase: "",
  });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const field = (key: keyof AdvancedFields) => (e: { target: { value: string } }) =>
    setF((cur) => ({ ...cur, [key]: e.target.value }));

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const made = advancedRequest(f);
    if ("error" in made) {
      setError(made.error);
      return;
    }
    setBusy(true);
    setError(null);
    const failure = await onConnect(made.request);
    if (failure === null) setF((cur) => ({ ...cur, password: "" }));
    else setError(failure);
    setBusy(false);
  };

  const browse = async () => {
    try {
      const path = await api.plugins.openDialog({ directory: false, multiple: false });
      if (typeof path === "string") setF((cur) => ({ ...cur, keyPath: path }));
    } catch (err) {
      console.error("file dialog failed:", errorText(err));
    }
  };

  return (
    <form className="connect-form advanced-form" onSubmit={(e) => void submit(e)}>
      <h3>Advanced quick connect</h3>
      <AddressFields values={f} field={field} />
      <label className="check">
        <input
          type="checkbox"
          checked={f.useKey}
          onChange={(e) => setF((cur) => ({ ...cur, useKey: e.target.checked }))}
        />
        key file
      </label>
      {f.useKey ? (
        <>
          {sandboxed ? (
            <div className="form-row">
              <input type="text" readOnly placeholder="private key file" value={f.keyPath} />
              <button type="button" className="secondary" onClick={() => void browse()}>
                browse…
              </button>
            </div>
          ) : (
            <input
              type="text"
              placeholder="~/.ssh/id_ed25519"
              required
              value={f.keyPath}
              onChange={field("keyPath")}
              spellCheck={false}
            />
          )}
          <input
            type="password"
            placeholder="passphrase (optional)"
            value={f.passphrase}
            onChange={field("passphrase")}
          />
        </>
      ) : (
        <input type="password" placeholder="password" value={f.password} onChange={field("password")} />
      )}
      <button type="submit" className="primary" disabled={busy}>
        {busy ? "connecting…" : "connect"}
      </button>
      {error !== null && <div className="connect-error">{error}</div>}
    </form>
  );
}
