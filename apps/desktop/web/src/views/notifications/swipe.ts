// A row swiped left on a touch device to reveal its delete area.

export const swipeReveal = 80;
export const swipeKeepOpen = 60;
export const swipeDeadZone = 10;

export interface SwipeGesture {
  x0: number;
  y0: number;
  /** The row's offset when the touch began: revealed or closed. */
  startOffset: number;
  offset: number;
  /** Waiting for 10 px of movement, following the finger, or given up to the list's scrolling. */
  phase: "pending" | "horizontal" | "abandoned";
}

export function startSwipe(x: number, y: number, open: boolean): SwipeGesture {
  const offset = open ? swipeReveal : 0;
  return { x0: x, y0: y, startOffset: offset, offset, phase: "pending" };
}

export function moveSwipe(g: SwipeGesture, x: number, y: number): SwipeGesture {
  if (g.phase === "abandoned") return g;
  const dx = x - g.x0;
  const dy = y - g.y0;
  let phase = g.phase;
  if (phase === "pending") {
    if (Math.abs(dx) < swipeDeadZone && Math.abs(dy) < swipeDeadZone) return g;
    if (Math.abs(dy) > Math.abs(dx)) return { ...g, phase: "abandoned" };
    phase = "horizontal";
  }
  const offset = Math.min(swipeReveal, Math.max(0, g.startOffset - dx));
  return { ...g, phase, offset };
}

/**
 * Where a touch leaves the row, and whether it opens the notification: only
 * a tap on a closed row does; a tap on an open row closes it.
 */
export function endSwipe(g: SwipeGesture): { open: boolean; opensRow: boolean } {
  if (g.phase === "horizontal") return { open: g.offset >= swipeKeepOpen, opensRow: false };
  if (g.phase === "abandoned") return { open: g.startOffset > 0, opensRow: false };
  return { open: false, opensRow: g.startOffset === 0 };
}
