// A menu at the pointer, or below an element, always inside the window.
// Choosing an item, a click or right-click outside and Escape close it.
import { useEffect, useRef } from "react";
import { pointAnchor, usePopupPlace, type Anchor } from "./popupPlace";
import "./menu.css";

export interface MenuItem {
  label: string;
  action: () => void;
  disabled?: boolean;
  danger?: boolean;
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
}

export function PopupMenu({ x = 0, y = 0, anchor, items, emptyText, onClose }: PopupMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const style = usePopupPlace(ref, anchor ?? (() => pointAnchor(x, y)), anchor ? "end" : "start");

  useEffect(() => {
    const outside = (e: Event) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose(false);
    };
    document.addEventListener("mousedown", outside, true);
    document.addEventListener("contextmenu", outside, true);
    document.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", outside, true);
      document.removeEventListener("contextmenu", outside, true);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [onClose]);

  return (
    <div
      ref={ref}
      className="context-menu"
      style={style}
      // The menu lives inside the element it belongs to: its presses and clicks stay its own.
      onPointerDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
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
