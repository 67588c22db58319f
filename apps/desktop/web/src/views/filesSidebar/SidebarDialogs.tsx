// The sidebar's rename and delete dialogs.
import { useState, type FocusEvent } from "react";
import type { SftpEntry } from "../../api";
import { DialogFrame } from "../../ui/DialogFrame";
import { DialogFooter } from "../../ui/DialogFooter";
import { FileName } from "../../ui/FileName";

const selectAll = (e: FocusEvent<HTMLInputElement>) => e.currentTarget.select();

export function RenameDialog({
  entry,
  onRename,
  onClose,
}: {
  entry: SftpEntry;
  onRename: (text: string) => void;
  onClose: () => void;
}) {
  const [text, setText] = useState(entry.name);
  return (
    <DialogFrame
      className="fsb-dialog"
      onDismiss={onClose}
      onSubmit={(e) => {
        e.preventDefault();
        onClose();
        onRename(text);
      }}
    >
      <h3>Rename</h3>
      <input
        type="text"
        value={text}
        aria-label="new name"
        autoFocus
        onFocus={selectAll}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") onClose();
        }}
      />
      <DialogFooter label="Rename" disabled={text.trim() === ""} cancelLabel="Cancel" onCancel={onClose} />
    </DialogFrame>
  );
}

export function DeleteDialog({
  entry,
  onDelete,
  onClose,
}: {
  entry: SftpEntry;
  onDelete: () => void;
  onClose: () => void;
}) {
  return (
    <DialogFrame className="fsb-dialog" onDismiss={onClose}>
      <h3>
        Delete <FileName name={entry.name} />?
      </h3>
      <p className="hint">
        {entry.isDir ? "This folder is deleted recursively." : "This file is deleted permanently."}
      </p>
      <DialogFooter
        label="Delete"
        danger
        onAction={() => {
          onClose();
          onDelete();
        }}
        cancelLabel="Cancel"
        onCancel={onClose}
      />
    </DialogFrame>
  );
}
