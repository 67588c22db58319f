// The terminal's context menu: copy, paste and the terminal reset.
import { PopupMenu } from "../../ui/PopupMenu";

export interface MenuState {
  x: number;
  y: number;
  hadSelection: boolean;
}

export const resetLabel = "重置终端状态（恢复回显/换行）";

export interface TerminalMenuProps {
  state: MenuState;
  /** Closes the menu; `picked` when an item was chosen (focus then returns to the widget). */
  onClose: (picked: boolean) => void;
  onCopy: () => void;
  onPaste: () => void;
  onReset: () => void;
}

export function TerminalMenu({ state, onClose, onCopy, onPaste, onReset }: TerminalMenuProps) {
  return (
    <PopupMenu
      x={state.x}
      y={state.y}
      onClose={onClose}
      items={[
        { label: "Copy", action: onCopy, disabled: !state.hadSelection },
        { label: "Paste", action: onPaste },
        { label: resetLabel, action: onReset },
      ]}
    />
  );
}
