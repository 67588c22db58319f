// A menu at the pointer, or below an element, always inside the window.
// Choosing an item, a click or right-click outside and Escape close it; the
// arrow keys move through its items.
import { useEffect, useRef, type RefObject } from "react";
import { useLayer } from "./layers";
import { pointAnchor, usePopupPlace, type Anchor } from "./popupPlace";
import "./menu.css";

export interface MenuItem {
  label: string;
  action: () => void;
  disabled?: boolean;
  danger?: boolean;
}

/**
 * What every menu does besides placing itself: it is a layer (Escape, the
 * arrow keys, the focus), and a press outside it closes it; so does a
 * right-click outside with `rightClick`. Presses on `toggle` (the button
 * that opens it) do not count as outside: that button closes it itself.
 */
export function useMenu(
  ref: RefObject<HTMLElement | null>,
  onClose: () => void,
  { toggle, rightClick = true }: { toggle?: RefObject<HTMLElement | null>; rightClick?: boolean } = {},
) {
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  });
  useLayer(ref, { kind: "menu", onEscape: onClose });
  useEffect(() => {
    const outside = (e: Event) => {
      const target = e.target as Node;
      if (ref.current?.contains(target) || toggle?.current?.contains(target)) return;
      close.current();
    };
    document.addEventListener("mousedown", outside, true);
    if (rightClick) document.addEventListener("contextmenu", outside, true);
    return () => {
      document.removeEventListener("mousedown", outside, true);
      document.removeEventListener("contextmenu", outside, true);
    };
  }, [ref, toggle, rightClick]);
}

export interface PopupMenuProps {
  /** The pointer, or (`anchor`) the element the menu opens below, its right edges aligned. */
  x?: number;
  y?: number;
  anchor?: () => Anchor;
  items: MenuItem[];
  /** When the menu has nothing to offer, this line stands in its place. */
  emptyText?: string;
  /** Closes the menu; `picked` when an item was chosen. */
  onClose: (picked: boolean) => void;
  /** The button that opens and closes the menu: its presses are not outside. */
  toggle?: RefObject<HTMLElement | null>;
}

export function PopupMenu({ x = 0, y = 0, anchor, items, emptyText, onClose, toggle }: PopupMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const style = usePopupPlace(ref, anchor ?? (() => pointAnchor(x, y)), anchor ? "end" : "start");
  useMenu(ref, () => onClose(false), { toggle });

  return (
    <div
      ref={ref}
      className="context-menu"
      role="menu"
      tabIndex={-1}
      style={style}
      // The menu lives inside the element it belongs to: its presses and clicks stay its own.
      onPointerDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => e.stopPropagation()}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      {items.length === 0 && emptyText !== undefined && <div className="context-menu-empty">{emptyText}</div>}
      {items.map((item, i) => (
        <button
          key={i}
          type="button"
          role="menuitem"
          className={item.danger ? "context-menu-item danger" : "context-menu-item"}
          disabled={item.disabled}
          onClick={() => {
            onClose(true);
            item.action();
          }}
        >
          {item.label}
        </button>
      ))}
    </div>
  );
}
