// Picks the saved host whose authorized_keys gets a stored key's public half.
import type { HostEntry, KeyEntry } from "../../api";
import { DialogFrame } from "../../ui/DialogFrame";
import { DialogFooter } from "../../ui/DialogFooter";
import { pressable } from "../../ui/pressable";
import { avatarColor, initialOf } from "../../ui/platform";

export interface DeployDialogProps {
  keyEntry: KeyEntry;
  hosts: readonly HostEntry[];
  installing: boolean;
  error: string | null;
  onChoose: (host: HostEntry) => void;
  onClose: () => void;
}

export function DeployDialog({ keyEntry, hosts, installing, error, onChoose, onClose }: DeployDialogProps) {
  return (
    <DialogFrame className="deploy-dialog" onDismiss={onClose}>
      <h3>{`Deploy "${keyEntry.name}" to…`}</h3>
      <p className="hint">Appends the public key to the host&apos;s ~/.ssh/authorized_keys.</p>
      {hosts.length === 0 ? (
        <p className="hint">No saved hosts yet.</p>
      ) : (
        <div className="picker-list deploy-host-list">
          {hosts.map((h) => {
            const badge = h.name !== "" ? h.name : h.host;
            return (
              <div
                key={h.id}
                className="host-card picker-host"
                title={`${h.username}@${h.host}:${h.port}`}
                {...pressable(() => {
                  if (!installing) onChoose(h);
                })}
                onClick={() => {
                  if (!installing) onChoose(h);
                }}
              >
                <span className="host-avatar" style={{ background: avatarColor(badge) }}>
                  {initialOf(badge)}
                </span>
                <div className="host-text">
                  <div className="host-title">{h.name}</div>
                  <div className="host-sub">{`ssh, ${h.username}`}</div>
                </div>
              </div>
            );
          })}
        </div>
      )}
      {installing && <p className="hint">installing…</p>}
      <DialogFooter error={error} label={null} onCancel={onClose} />
    </DialogFrame>
  );
}
