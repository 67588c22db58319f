// Creates or edits a saved host. The page checks only the required fields:
// jump-host loops are refused by the back end, whose text is shown.
import { useEffect, useState, type FormEvent } from "react";
import { api, errorText, type HostEntry } from "../../api";
import { pageStore, usePage } from "../../store";
import { DialogFrame } from "../../ui/DialogFrame";
import { DialogFooter } from "../../ui/DialogFooter";
import { useFormAction } from "../../ui/useFormAction";
import { AddressFields } from "./AddressFields";
import { editorFields, hostToSave, jumpHostChoices, type EditorFields } from "./hostForms";

export function HostEditor({ host, onClose }: { host: HostEntry | null; onClose: () => void }) {
  const hosts = usePage((s) => s.hosts);
  const keys = usePage((s) => s.keys);
  const snippets = usePage((s) => s.snippets);
  const [f, setF] = useState<EditorFields>(() => editorFields(host, pageStore.getState().keys));
  const { busy, error, run } = useFormAction();
  const field = (key: keyof EditorFields) => (e: { target: { value: string } }) =>
    setF((cur) => ({ ...cur, [key]: e.target.value }));

  // Keys that arrive after the dialog opened: until one is picked, the first one is shown, so it is the one chosen.
  const keyId = f.keyId === "" && keys.length > 0 ? keys[0].id : f.keyId;

  useEffect(() => {
    pageStore
      .getState()
      .refreshSnippets()
      .catch((e: unknown) => console.error("refreshSnippets failed:", errorText(e)));
  }, []);

  const save = (e: FormEvent) => {
    e.preventDefault();
    void run(async () => {
      const { entry, password } = hostToSave({ ...f, keyId }, host);
      pageStore.getState().hostSaved(await api.vault.saveHost(entry, password));
      onClose();
    });
  };

  return (
    <DialogFrame className="host-editor" onDismiss={onClose} onSubmit={save}>
      <h3>{host ? "Edit host" : "New host"}</h3>
      <input type="text" placeholder="name (optional)" value={f.name} onChange={field("name")} />
      <AddressFields values={f} field={field} />
      <select value={f.auth} onChange={field("auth")} aria-label="authentication">
        <option value="password">password</option>
        <option value="key">key</option>
      </select>
      {f.auth === "password" ? (
        <input
          type="password"
          placeholder={host ? "password (leave empty to keep)" : "password"}
          value={f.password}
          onChange={field("password")}
        />
      ) : keys.length === 0 ? (
        <p className="hint">No keys yet — add one in the Keys view.</p>
      ) : (
        <select value={keyId} onChange={field("keyId")} aria-label="key">
          {keys.map((k) => (
            <option key={k.id} value={k.id}>{`${k.name} (${k.keyType})`}</option>
          ))}
        </select>
      )}
      <select value={f.jumpHostId} onChange={field("jumpHostId")} aria-label="jump host">
        <option value="">jump host: none</option>
        {jumpHostChoices(hosts, host).map((c) => (
          <option key={c.id} value={c.id}>
            {c.label}
          </option>
        ))}
      </select>
      <select value={f.connectSnippetId} onChange={field("connectSnippetId")} aria-label="on connect">
        <option value="">on connect: no snippet</option>
        {snippets.map((sn) => (
          <option key={sn.id} value={sn.id}>{`on connect: ${sn.name}`}</option>
        ))}
      </select>
      <select value={f.reconnectSnippetId} onChange={field("reconnectSnippetId")} aria-label="on reconnect">
        <option value="">on reconnect: no snippet</option>
        {snippets.map((sn) => (
          <option key={sn.id} value={sn.id}>{`on reconnect: ${sn.name}`}</option>
        ))}
      </select>
      <DialogFooter error={error} busy={busy} onCancel={onClose} />
    </DialogFrame>
  );
}
