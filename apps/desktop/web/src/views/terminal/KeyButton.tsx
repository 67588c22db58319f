// One on-screen key. A press never takes the focus from the terminal; the key
// acts on click.
import type { KeyItem } from "./keyLayout";
import { useKeyActions } from "./useKeyActions";

export function KeyButton({ item }: { item: KeyItem }) {
  const k = useKeyActions();
  const button = (label: string, act: () => void, extra: { title?: string; active?: boolean; wide?: boolean } = {}) => {
    let className = "osk-key";
    if (extra.active) className += " active";
    if (extra.wide) className += " wide";
    return (
      <button type="button" className={className} title={extra.title} onPointerDown={k.holdFocus} onClick={act}>
        {label}
      </button>
    );
  };
  switch (item.kind) {
    case "ctrl":
      return button("Ctrl", k.toggleCtrlLatch, { active: k.ctrlLatch });
    case "alt":
      return button("Alt", k.toggleAltLatch, { active: k.altLatch });
    case "send":
      return button(item.label, () => k.sendRaw(item.seq));
    case "reset":
      return button("Reset", k.resetTty, { title: "stty sane", wide: true });
    case "dismiss":
      return button("⌨", k.dismissKeyboard, { title: "Dismiss keyboard", wide: true });
  }
}

export function keyItemKey(item: KeyItem): string {
  return item.kind === "send" ? item.id : item.kind;
}
