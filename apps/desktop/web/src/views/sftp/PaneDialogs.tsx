// The pane's forms: the inline form for a new folder or a new name, the
// delete confirmation and the permissions dialog.
import { useState, type FormEvent } from "react";
import type { SftpEntry } from "../../api";
import { DialogFrame } from "../../ui/DialogFrame";
import { shownName } from "../../ui/fileText";
import { deleteHint } from "./sftpRules";

export type InlineForm = { kind: "newFolder" } | { kind: "rename"; entry: SftpEntry };

export function InlineNameForm({
  form,
  onSubmit,
  onCancel,
}: {
  form: InlineForm;
  /** Answers whether the form may close. */
  onSubmit: (text: string) => Promise<boolean>;
  onCancel: () => void;
}) {
  const [text, setText] = useState(form.kind === "rename" ? form.entry.name : "");
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (await onSubmit(text)) setText("");
  };
  return (
    <form className="inline-form" onSubmit={(e) => void submit(e)}>
      <label>{form.kind === "rename" ? `rename ${shownName(form.entry.name)} to:` : "new folder name:"}</label>
      <input type="text" autoFocus value={text} onChange={(e) => setText(e.target.value)} />
      <button type="submit" className="primary">
        OK
      </button>
      <button type="button" className="secondary" onClick={onCancel}>
        Cancel
      </button>
    </form>
  );
}

export function DeleteDialog({
  entries,
  onDelete,
  onCancel,
}: {
  entries: SftpEntry[];
  onDelete: () => void;
  onCancel: () => void;
}) {
  return (
    <DialogFrame onDismiss={onCancel}>
      <h3>{`Delete ${entries.length} item(s)?`}</h3>
      <p className="hint">{shownName(deleteHint(entries.map((e) => e.name)))}</p>
      <div className="modal-buttons">
        <button type="button" className="danger-btn" onClick={onDelete}>
          Delete
        </button>
        <button type="button" className="secondary" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </DialogFrame>
  );
}

export function PermissionsDialog({
  entry,
  onApply,
  onCancel,
}: {
  entry: SftpEntry;
  /** Answers whether the dialog may close. */
  onApply: (text: string) => Promise<boolean>;
  onCancel: () => void;
}) {
  const [text, setText] = useState("");
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (await onApply(text)) onCancel();
  };
  return (
    <DialogFrame className="permissions-modal" onDismiss={onCancel} onSubmit={(e) => void submit(e)}>
      <h3>Edit permissions</h3>
      <p className="hint">{shownName(entry.name)}</p>
      <input type="text" placeholder="e.g. 755" autoFocus value={text} onChange={(e) => setText(e.target.value)} />
      <div className="modal-buttons">
        <button type="submit" className="primary">
          Apply
        </button>
        <button type="button" className="secondary" onClick={onCancel}>
          Cancel
        </button>
      </div>
    </DialogFrame>
  );
}
