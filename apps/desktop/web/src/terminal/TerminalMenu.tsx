// The terminal's context menu: copy, paste and the terminal reset.
import { useEffect, useRef } from "react";

export interface MenuState {
  x: number;
  y: number;
  hadSelection: boolean;
}

export const resetLabel = "重置终端状态（恢复回显/换行）";

export interface TerminalMenuProps {
  state: MenuState;
  /** Closes the menu; `picked` when an item was chosen (focus then returns to the widget). */
  onClose(picked: boolean): void;
  onCopy(): void;
  onPaste(): void;
  onReset(): void;
}

export function TerminalMenu({ state, onClose, onCopy, onPaste, onReset }: TerminalMenuProps) {
  const ref = useRef<HTMLDivElement>(null);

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

  const item = (label: string, action: () => void, disabled = false) => (
    <button
      type="button"
      className="context-menu-item"
      disabled={disabled}
      onClick={() => {
        onClose(true);
        action();
      }}
    >
      {label}
    </button>
  );

  return (
    <div
      ref={ref}
      className="context-menu"
      style={{ left: state.x, top: state.y }}
      onPointerDown={(e) => e.stopPropagation()}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      {item("Copy", onCopy, !state.hadSelection)}
      {item("Paste", onPaste)}
      {item(resetLabel, onReset)}
    </div>
  );
}
