import { describe, expect, it } from "vitest";
import { listKeyAction, type ListKey } from "./listKeys";

const key = (k: string, mods: Partial<ListKey> = {}): ListKey => ({
  key: k,
  shiftKey: false,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  ...mods,
});
const move = (to: number, extend = false, only = false) => ({ kind: "move", to, extend, only });

describe("list keys", () => {
  it.each([
    { name: "down", e: key("ArrowDown"), at: 3, want: move(4) },
    { name: "down from no mark starts at the first row", e: key("ArrowDown"), at: -1, want: move(0) },
    { name: "down stops at the last row", e: key("ArrowDown"), at: 9, want: move(9) },
    { name: "up stops at the first row", e: key("ArrowUp"), at: 0, want: move(0) },
    { name: "Shift extends", e: key("ArrowUp", { shiftKey: true }), at: 3, want: move(2, true) },
    { name: "Ctrl moves the mark alone", e: key("ArrowDown", { ctrlKey: true }), at: 3, want: move(4, false, true) },
    { name: "Command too", e: key("ArrowDown", { metaKey: true }), at: 3, want: move(4, false, true) },
    { name: "Home", e: key("Home"), at: 5, want: move(0) },
    { name: "End", e: key("End"), at: 5, want: move(9) },
    { name: "page down by a page less one", e: key("PageDown"), at: 1, want: move(4) },
    { name: "page up stops at the top", e: key("PageUp"), at: 2, want: move(0) },
    { name: "Space clicks", e: key(" "), at: 2, want: { kind: "click", shift: false, toggle: false } },
    {
      name: "Ctrl+Space toggles",
      e: key(" ", { ctrlKey: true }),
      at: 2,
      want: { kind: "click", shift: false, toggle: true },
    },
    {
      name: "Shift+Space ranges",
      e: key(" ", { shiftKey: true }),
      at: 2,
      want: { kind: "click", shift: true, toggle: false },
    },
    { name: "Space without a mark does nothing", e: key(" "), at: -1, want: null },
    { name: "Enter opens", e: key("Enter"), at: 2, want: { kind: "open" } },
    { name: "the context-menu key", e: key("ContextMenu"), at: -1, want: { kind: "menu" } },
    { name: "Shift+F10", e: key("F10", { shiftKey: true }), at: 2, want: { kind: "menu" } },
    { name: "F10 alone is not the menu", e: key("F10"), at: 2, want: null },
    { name: "Alt leaves the keys alone", e: key("ArrowDown", { altKey: true }), at: 2, want: null },
    { name: "a letter is left alone", e: key("a"), at: 2, want: null },
    { name: "Tab is left alone", e: key("Tab"), at: 2, want: null },
  ])("$name", ({ e, at, want }) => {
    expect(listKeyAction(e, at, 10, 4)).toEqual(want);
  });

  it("an empty list takes no key", () => {
    for (const k of ["ArrowDown", "End", " ", "Enter", "ContextMenu"])
      expect(listKeyAction(key(k), -1, 0, 4)).toBeNull();
  });
});
