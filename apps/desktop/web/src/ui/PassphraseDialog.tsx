// Asks for the passphrase of a saved host's private key. The caller decides
// when to close it and what the text is for.
import { useState, type FormEvent } from "react";
import { DialogFrame } from "./DialogFrame";
import { DialogFooter } from "./DialogFooter";

export interface PassphraseDialogProps {
  host: { name: string };
  onSubmit: (passphrase: string) => void;
  onClose: () => void;
}

export function PassphraseDialog({ host, onSubmit, onClose }: PassphraseDialogProps) {
  const [text, setText] = useState("");
  const submit = (e: FormEvent) => {
    e.preventDefault();
    onSubmit(text);
  };
  return (
    <DialogFrame onDismiss={onClose} onSubmit={submit}>
      <h3>Key passphrase</h3>
      <p className="hint">{host.name}</p>
      <input
        type="password"
        placeholder="passphrase"
        autoFocus
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      <DialogFooter label="Connect" cancelLabel="Cancel" onCancel={onClose} />
    </DialogFrame>
  );
}
