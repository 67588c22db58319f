// An element that works like a button without being one (a card, a tab that
// holds buttons of its own): Tab reaches it, Enter and Space click it, and the
// context-menu key or Shift+F10 opens its menu where a right-click would.
import type { KeyboardEvent } from "react";

export interface Pressable {
  role: "button";
  tabIndex: 0;
  onKeyDown: (e: KeyboardEvent<HTMLElement>) => void;
}

/** Where a menu opened from the keyboard appears: below the element's left end. */
export function menuPoint(el: HTMLElement): { x: number; y: number } {
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.bottom };
}

export function isMenuKey(e: { key: string; shiftKey: boolean }): boolean {
  return e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey);
}

/** Keys aimed at a control inside the element are left to that control. */
export function pressable(onPress: () => void, onMenu?: (at: { x: number; y: number }) => void): Pressable {
  return {
    role: "button",
    tabIndex: 0,
    onKeyDown: (e) => {
      if (e.target !== e.currentTarget) return;
      if ((e.key === "Enter" || e.key === " ") && !e.altKey && !e.ctrlKey && !e.metaKey) {
        e.preventDefault();
        onPress();
      } else if (onMenu && isMenuKey(e)) {
        e.preventDefault();
        onMenu(menuPoint(e.currentTarget));
      }
    },
  };
}
