// What the on-screen keys do, shared by the bar and the floating cluster.
import type { PointerEvent as ReactPointerEvent } from "react";
import { api, errorText, utf8Bytes } from "../../api";
import { pageStore, usePage } from "../../store";

/** Sends text to the active session as it is: the latches are neither applied nor cleared. */
export function sendRaw(text: string): void {
  const id = pageStore.getState().activeId;
  if (id === null) return;
  api.ssh.write(id, utf8Bytes(text)).catch((e: unknown) => console.error("on-screen key failed:", errorText(e)));
}

/** A key press must not take the focus from the terminal, so the soft keyboard stays open. */
export function holdFocus(e: ReactPointerEvent): void {
  e.preventDefault();
}

/** Takes the focus away, which closes the soft keyboard. */
export function dismissKeyboard(): void {
  const el = document.activeElement;
  if (el instanceof HTMLElement) el.blur();
}

export function resetTty(): void {
  sendRaw("stty sane\n");
}

export function useKeyActions() {
  const ctrlLatch = usePage((s) => s.ctrlLatch);
  const altLatch = usePage((s) => s.altLatch);
  const activeId = usePage((s) => s.activeId);
  const { toggleCtrlLatch, toggleAltLatch } = pageStore.getState();
  return {
    sendRaw,
    holdFocus,
    dismissKeyboard,
    resetTty,
    toggleCtrlLatch,
    toggleAltLatch,
    ctrlLatch,
    altLatch,
    activeId,
  };
}
