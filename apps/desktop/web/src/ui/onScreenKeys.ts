// The on-screen keys that touch devices lack: their table, the order they
// show in, and the text forms of custom keys. The terminal shows them; the
// Settings view chooses them.

export type KeyGroup = "keys" | "control" | "move";

export interface OnScreenKey {
  id: string;
  label: string;
  seq: string;
  group: KeyGroup;
}

const ESC = "\x1b";

/** Every built-in key, in the order they are shown. */
export const onScreenKeys: readonly OnScreenKey[] = [
  { id: "esc", label: "Esc", seq: ESC, group: "keys" },
  { id: "tab", label: "Tab", seq: "\t", group: "keys" },
  { id: "enter", label: "⏎", seq: "\r", group: "keys" },
  { id: "up", label: "↑", seq: `${ESC}[A`, group: "keys" },
  { id: "down", label: "↓", seq: `${ESC}[B`, group: "keys" },
  { id: "left", label: "←", seq: `${ESC}[D`, group: "keys" },
  { id: "right", label: "→", seq: `${ESC}[C`, group: "keys" },
  { id: "home", label: "Home", seq: `${ESC}[H`, group: "keys" },
  { id: "end", label: "End", seq: `${ESC}[F`, group: "keys" },
  { id: "pgup", label: "PgUp", seq: `${ESC}[5~`, group: "keys" },
  { id: "pgdn", label: "PgDn", seq: `${ESC}[6~`, group: "keys" },
  { id: "tilde", label: "~", seq: "~", group: "keys" },
  { id: "backtick", label: "`", seq: "`", group: "keys" },
  { id: "slash", label: "/", seq: "/", group: "keys" },
  { id: "dash", label: "-", seq: "-", group: "keys" },
  { id: "under", label: "_", seq: "_", group: "keys" },
  { id: "pipe", label: "|", seq: "|", group: "keys" },
  { id: "lbracket", label: "[", seq: "[", group: "keys" },
  { id: "rbracket", label: "]", seq: "]", group: "keys" },
  { id: "ctrl-b", label: "C-b", seq: "\x02", group: "control" },
  { id: "ctrl-c", label: "C-c", seq: "\x03", group: "control" },
  { id: "ctrl-d", label: "C-d", seq: "\x04", group: "control" },
  { id: "ctrl-z", label: "C-z", seq: "\x1a", group: "control" },
  { id: "ctrl-l", label: "C-l", seq: "\x0c", group: "control" },
  { id: "ctrl-r", label: "C-r", seq: "\x12", group: "control" },
  { id: "ctrl-a", label: "C-a", seq: "\x01", group: "control" },
  { id: "ctrl-e", label: "C-e", seq: "\x05", group: "control" },
  { id: "ctrl-u", label: "C-u", seq: "\x15", group: "control" },
  { id: "ctrl-k", label: "C-k", seq: "\x0b", group: "control" },
  { id: "ctrl-w", label: "C-w", seq: "\x17", group: "control" },
  { id: "alt-b", label: "A-b", seq: `${ESC}b`, group: "move" },
  { id: "alt-f", label: "A-f", seq: `${ESC}f`, group: "move" },
  { id: "ctrl-left", label: "C-←", seq: `${ESC}[1;5D`, group: "move" },
  { id: "ctrl-right", label: "C-→", seq: `${ESC}[1;5C`, group: "move" },
  { id: "alt-bs", label: "A-⌫", seq: `${ESC}\x7f`, group: "move" },
];

/** The groups in the order they are shown, with their labels. */
export const keyGroups: readonly { group: KeyGroup; label: string }[] = [
  { group: "keys", label: "Keys" },
  { group: "control", label: "Control" },
  { group: "move", label: "Word movement" },
];

/** The enabled keys in table order, whatever the order of the ids; unknown ids are ignored. */
export function enabledKeys(ids: readonly string[]): OnScreenKey[] {
  const on = new Set(ids);
  return onScreenKeys.filter((k) => on.has(k.id));
}

/** A custom key's content as sent: each backslash and "e" becomes ESC; a line feed ends it when asked. */
export function expandKeySeq(text: string, addNewline: boolean): string {
  const seq = text.replaceAll("\\e", ESC);
  return addNewline ? `${seq}\n` : seq;
}

/** A sequence shown readably: ESC "␛", line feed "⏎", tab "⇥", other controls as \xNN. */
export function showKeySeq(seq: string): string {
  let out = "";
  for (const ch of seq) {
    const code = ch.codePointAt(0)!;
    if (ch === ESC) out += "␛";
    else if (ch === "\n") out += "⏎";
    else if (ch === "\t") out += "⇥";
    else if (code < 0x20 || code === 0x7f) out += `\\x${code.toString(16).padStart(2, "0")}`;
    else out += ch;
  }
  return out;
}
