// The on-screen keys enabled when nothing valid is stored.
export const defaultKbdKeys: readonly string[] = [
  "esc", "tab", "enter", "up", "down", "left", "right", "home", "end", "pgup",
  "pgdn", "tilde", "backtick", "slash", "dash", "under",
  "ctrl-c", "ctrl-d", "ctrl-z", "ctrl-l",
];
