// Creates or edits one snippet; the snippets view and the side panel open it.
import { useState, type FormEvent } from "react";
import { api, errorText, type Snippet } from "../api";
import { pageStore } from "../store";
import { DialogFrame } from "./DialogFrame";
import { DialogFooter } from "./DialogFooter";
import { useFormAction } from "./useFormAction";
import "./snippetEditor.css";

export interface SnippetEditorProps {
  /** The snippet to edit; none for a new one. */
  editing: Snippet | null;
  onClose: () => void;
}

export function SnippetEditor({ editing, onClose }: SnippetEditorProps) {
  const [name, setName] = useState(editing?.name ?? "");
  const [command, setCommand] = useState(editing?.command ?? "");
  const { busy, error, run } = useFormAction();

  // Name and command go as typed, not trimmed.
  const save = (e: FormEvent) => {
    e.preventDefault();
    void run(async () => {
      await api.snippets.save({ id: editing?.id ?? "", name, command });
      await pageStore
        .getState()
        .refreshSnippets()
        .catch((err: unknown) => console.error("refreshSnippets failed:", errorText(err)));
      onClose();
    });
  };

  return (
    <DialogFrame className="snippet-editor" onDismiss={onClose} onSubmit={save}>
      <h3>{editing ? "Edit snippet" : "New snippet"}</h3>
      <input type="text" placeholder="name" required value={name} onChange={(e) => setName(e.target.value)} />
      <textarea
        rows={3}
        placeholder="command (e.g. sudo journalctl -xe)"
        required
        value={command}
        onChange={(e) => setCommand(e.target.value)}
        spellCheck={false}
        autoCapitalize="off"
      />
      <DialogFooter error={error} busy={busy} onCancel={onClose} />
    </DialogFrame>
  );
}
