// Imports a private-key file or generates a key pair. The fields live in the
// keychain view: the key type and size outlast the dialog.
import type { FormEvent } from "react";
import { DialogFrame } from "../../ui/DialogFrame";
import { DialogFooter } from "../../ui/DialogFooter";
import type { KeyForm } from "./keyRules";

export interface KeyFormDialogProps {
  form: KeyForm;
  onChange: (change: Partial<KeyForm>) => void;
  busy: boolean;
  error: string | null;
  onBrowse: () => void;
  onSubmit: () => void;
  onCancel: () => void;
}

export function KeyFormDialog({ form, onChange, busy, error, onBrowse, onSubmit, onCancel }: KeyFormDialogProps) {
  const importing = form.mode === "import";
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onSubmit();
  };
  return (
    <DialogFrame className="key-form" onDismiss={onCancel} onSubmit={submit}>
      <h3>{importing ? "Import key" : "Generate key"}</h3>
      <input
        type="text"
        placeholder="name"
        required
        value={form.name}
        onChange={(e) => onChange({ name: e.target.value })}
      />
      {importing ? (
        <div className="form-row">
          <input
            type="text"
            placeholder="private key file"
            required
            value={form.path}
            onChange={(e) => onChange({ path: e.target.value })}
            spellCheck={false}
          />
          <button type="button" className="secondary" onClick={onBrowse}>
            browse…
          </button>
        </div>
      ) : (
        <div className="form-row">
          <select
            value={form.kind}
            aria-label="key type"
            onChange={(e) => onChange({ kind: e.target.value === "rsa" ? "rsa" : "ed25519" })}
          >
            <option value="ed25519">ed25519</option>
            <option value="rsa">rsa</option>
          </select>
          {form.kind === "rsa" && (
            <input
              type="text"
              className="port-field"
              placeholder="bits"
              value={form.bits}
              onChange={(e) => onChange({ bits: e.target.value })}
            />
          )}
        </div>
      )}
      <input
        type="password"
        placeholder={importing ? "passphrase (if encrypted)" : "passphrase (optional)"}
        value={form.passphrase}
        onChange={(e) => onChange({ passphrase: e.target.value })}
      />
      <DialogFooter
        error={error}
        busy={busy}
        label={importing ? "import" : "generate"}
        busyLabel="working…"
        onCancel={onCancel}
      />
    </DialogFrame>
  );
}
