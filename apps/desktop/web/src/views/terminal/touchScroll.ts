// Touch scrolling for the terminal: a vertical one-finger scroll becomes wheel
// events on the widget when the program wants them (mouse reports or the
// alternate screen); otherwise the page scrolls the scrollback natively.
import type { Terminal } from "@xterm/xterm";
import { TouchGesture } from "./touchGesture";

export function attachTouchScroll(term: Terminal): () => void {
  const el = term.element;
  if (!el) return () => {};
  const gesture = new TouchGesture();
  const programWantsWheel = () => term.modes.mouseTrackingMode !== "none" || term.buffer.active.type === "alternate";

  const onStart = (e: TouchEvent) => {
    const t = e.touches[0];
    const selection = window.getSelection()?.toString() ?? "";
    gesture.start(e.touches.length, t.clientX, t.clientY, e.timeStamp, selection !== "");
  };
  const onMove = (e: TouchEvent) => {
    const t = e.touches[0];
    const dist = gesture.move(e.touches.length, t.clientX, t.clientY, e.timeStamp);
    if (dist === null || !programWantsWheel()) return;
    e.preventDefault();
    const target = el.querySelector(".xterm-screen") ?? el;
    target.dispatchEvent(
      new WheelEvent("wheel", {
        deltaY: -dist,
        deltaMode: 0,
        clientX: t.clientX,
        clientY: t.clientY,
        bubbles: true,
        cancelable: true,
      }),
    );
  };
  const onEnd = () => gesture.end();

  el.addEventListener("touchstart", onStart, { passive: true });
  el.addEventListener("touchmove", onMove, { passive: false });
  el.addEventListener("touchend", onEnd);
  el.addEventListener("touchcancel", onEnd);
  return () => {
    el.removeEventListener("touchstart", onStart);
    el.removeEventListener("touchmove", onMove);
    el.removeEventListener("touchend", onEnd);
    el.removeEventListener("touchcancel", onEnd);
  };
}
