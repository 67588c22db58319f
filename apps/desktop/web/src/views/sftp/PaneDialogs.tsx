// The pane's forms: the inline form for a new folder or a new name, the
// delete confirmation and the permissions dialog.
import { useState, type FormEvent } from "react";
import type { SftpEntry } from "../../api";
import { DialogFrame } from "../../ui/DialogFrame";
import { DialogFooter } from "../../ui/DialogFooter";
import { FileName, FileNames } from "../../ui/FileName";
import { useFormAction } from "../../ui/useFormAction";
import { deleteHintEnd } from "./sftpRules";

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
      <label>
        {form.kind === "rename" ? (
          <>
            rename <FileName name={form.entry.name} /> to:
          </>
        ) : (
          "new folder name:"
        )}
      </label>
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

/** What the delete dialog tells of the selection: how many, and the first five (a large one is not read through). */
export interface DeleteAsked {
  count: number;
  first: SftpEntry[];
}

export function DeleteDialog({
  asked: { count, first },
  onDelete,
  onCancel,
}: {
  asked: DeleteAsked;
  onDelete: () => void;
  onCancel: () => void;
}) {
  return (
    <DialogFrame onDismiss={onCancel}>
      <h3>{`Delete ${count} item(s)?`}</h3>
      <p className="hint">
        <FileNames names={first.slice(0, 5).map((e) => e.name)} />
        {deleteHintEnd(count)}
      </p>
      <DialogFooter label="Delete" danger onAction={onDelete} cancelLabel="Cancel" focusCancel onCancel={onCancel} />
    </DialogFrame>
  );
}

export function PermissionsDialog({
  entry,
  onApply,
  onCancel,
}: {
  entry: SftpEntry;
  /** Rejects with the text to show when the mode was not set; the dialog then stays for another try. */
  onApply: (text: string) => Promise<void>;
  onCancel: () => void;
}) {
  const [text, setText] = useState("");
  const { error, run } = useFormAction();
  const submit = (e: FormEvent) => {
    e.preventDefault();
    void run(async () => {
      await onApply(text);
      onCancel();
    });
  };
  return (
    <DialogFrame className="permissions-modal" onDismiss={onCancel} onSubmit={submit}>
      <h3>Edit permissions</h3>
      <p className="hint">
        <FileName name={entry.name} />
      </p>
      <input type="text" placeholder="e.g. 755" autoFocus value={text} onChange={(e) => setText(e.target.value)} />
      <DialogFooter error={error} label="Apply" cancelLabel="Cancel" onCancel={onCancel} />
    </DialogFrame>
  );
}
