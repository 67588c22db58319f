// Keys on a list of rows that holds the focus (the SFTP panes, the files
// sidebar): the arrows, Home, End and the page keys move the row that has the
// keyboard's mark, Space and Enter act on it, and the context-menu key or
// Shift+F10 opens its menu.

export interface ListKey {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

export type ListKeyAction =
  /** The mark moves to `to`; `extend`: Shift was held; `only`: Ctrl or Command was held (the mark moves alone). */
  | { kind: "move"; to: number; extend: boolean; only: boolean }
  /** Space: what a click on the row does, with the modifiers held. */
  | { kind: "click"; shift: boolean; toggle: boolean }
  /** Enter: what a double-click on the row does. */
  | { kind: "open" }
  | { kind: "menu" };

/**
 * What a key does on a list of `count` rows whose mark is on `at` (-1: none
 * yet, so a move starts from the first row), with `page` rows in sight;
 * null for a key the list leaves alone.
 */
export function listKeyAction(e: ListKey, at: number, count: number, page: number): ListKeyAction | null {
  if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) return count > 0 ? { kind: "menu" } : null;
  if (e.altKey || count === 0) return null;
  const toggle = e.ctrlKey || e.metaKey;
  const step = Math.max(1, page - 1);
  let to: number;
  switch (e.key) {
    case "ArrowDown":
      to = at < 0 ? 0 : at + 1;
      break;
    case "ArrowUp":
      to = at < 0 ? 0 : at - 1;
      break;
    case "Home":
      to = 0;
      break;
    case "End":
      to = count - 1;
      break;
    case "PageDown":
      to = Math.max(at, 0) + step;
      break;
    case "PageUp":
      to = Math.max(at, 0) - step;
      break;
    case " ":
      return at < 0 ? null : { kind: "click", shift: e.shiftKey, toggle };
    case "Enter":
      return at < 0 || toggle || e.shiftKey ? null : { kind: "open" };
    default:
      return null;
  }
  return { kind: "move", to: Math.min(count - 1, Math.max(0, to)), extend: e.shiftKey, only: toggle };
}

/** The rows a list of `viewPx` shows less one kept for context, at least one: the `page` of `listKeyAction`. */
export function rowsInSight(viewPx: number, rowHeight: number): number {
  return Math.max(1, Math.floor(viewPx / rowHeight) - 1);
}
