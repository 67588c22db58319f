// A private notepad, kept in local storage on this device only.
import { useState } from "react";
import { notesKey } from "../../store/settings";
import { readStored, writeStored } from "../../store/storage";

// The last edit of this page, for when storage cannot keep it: it then lasts
// until the page is reloaded.
let lastEdit: string | null = null;

export function NotesTab() {
  const [text, setText] = useState(() => readStored(notesKey) ?? lastEdit ?? "");
  return (
    <textarea
      className="notes-area"
      placeholder="Jot something down — saved locally on this device, never synced."
      spellCheck={false}
      value={text}
      onChange={(e) => {
        lastEdit = e.target.value;
        setText(e.target.value);
        writeStored(notesKey, e.target.value);
      }}
    />
  );
}
