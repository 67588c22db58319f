// Creates or edits a forward rule. Saving only stores it: a running rule goes
// on as it was. Ports and host names are the back end's to check.
import { useState, type FormEvent } from "react";
import { api, type ForwardRule, type HostEntry } from "../../api";
import { DialogFrame } from "../../ui/DialogFrame";
import { DialogFooter } from "../../ui/DialogFooter";
import { hostTitle } from "../../ui/savedHosts";
import { useFormAction } from "../../ui/useFormAction";
import { editorFields, hostLabel, ruleToSave, type ForwardFields } from "./forwardRules";

export interface ForwardEditorProps {
  editing: ForwardRule | null;
  hosts: readonly HostEntry[];
  onClose: () => void;
  onSaved: () => void;
}

const kindHints = {
  local: "Connections to the bind address on this machine are relayed through the SSH host to the target.",
  remote:
    "Connections to the bind address on the server are relayed back through this machine to the target. Port 0 picks a free port.",
};

export function ForwardEditor({ editing, hosts, onClose, onSaved }: ForwardEditorProps) {
  const [f, setF] = useState<ForwardFields>(() => editorFields(editing, hosts));
  const { busy, error, run } = useFormAction();
  const text = (key: "name" | "bindHost" | "bindPort" | "targetHost" | "targetPort") => ({
    value: f[key],
    onChange: (e: { target: { value: string } }) => setF((cur) => ({ ...cur, [key]: e.target.value })),
  });

  // Hosts that arrive after the editor opened: until one is picked, the first one is shown, so it is the one chosen.
  const hostId = f.hostId === "" && hosts.length > 0 ? hosts[0].id : f.hostId;
  // A rule whose host has gone keeps naming it rather than silently showing another.
  const missingHost = hostId !== "" && !hosts.some((h) => h.id === hostId);

  const save = (e: FormEvent) => {
    e.preventDefault();
    void run(async () => {
      await api.forwards.save(ruleToSave({ ...f, hostId }, editing));
      onSaved();
    });
  };

  return (
    <DialogFrame className="forward-editor" onDismiss={onClose} onSubmit={save}>
      <h3>{editing ? "Edit forward" : "New forward"}</h3>
      <input type="text" placeholder="name (optional)" {...text("name")} />
      {hosts.length === 0 && !missingHost ? (
        <p className="hint">No saved hosts yet — add one on the Hosts page.</p>
      ) : (
        <select value={hostId} aria-label="host" onChange={(e) => setF((cur) => ({ ...cur, hostId: e.target.value }))}>
          {missingHost && <option value={hostId}>{hostLabel(hostId, hosts)}</option>}
          {hosts.map((h) => (
            <option key={h.id} value={h.id}>
              {hostTitle(h)}
            </option>
          ))}
        </select>
      )}
      <select
        value={f.kind}
        aria-label="kind"
        onChange={(e) => setF((cur) => ({ ...cur, kind: e.target.value === "remote" ? "remote" : "local" }))}
      >
        <option value="local">local (listen here, like ssh -L)</option>
        <option value="remote">remote (listen on server, like ssh -R)</option>
      </select>
      <div className="form-row">
        <input type="text" placeholder="bind host" required spellCheck={false} {...text("bindHost")} />
        <input type="text" className="port-field" placeholder="bind port" required {...text("bindPort")} />
      </div>
      <div className="form-row">
        <input type="text" placeholder="target host" required spellCheck={false} {...text("targetHost")} />
        <input type="text" className="port-field" placeholder="target port" required {...text("targetPort")} />
      </div>
      <p className="hint">{kindHints[f.kind]}</p>
      <label className="check">
        <input
          type="checkbox"
          checked={f.enabled}
          onChange={(e) => setF((cur) => ({ ...cur, enabled: e.target.checked }))}
        />
        enabled
      </label>
      <DialogFooter error={error} busy={busy} disabled={hostId === ""} onCancel={onClose} />
    </DialogFrame>
  );
}
