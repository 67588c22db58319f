// Classifies one-finger gestures on a terminal on touch devices: a scroll, a
// text selection, or something the terminal leaves alone.

export type GestureKind = "undecided" | "scroll" | "selection" | "horizontal" | "ignored";

const holdRadius = 8;
const holdMs = 300;

export class TouchGesture {
  kind: GestureKind = "ignored";
  private startX = 0;
  private startY = 0;
  private startT = 0;
  private lastY = 0;

  start(fingers: number, x: number, y: number, t: number, pageHasSelection: boolean): void {
    this.kind = fingers > 1 ? "ignored" : pageHasSelection ? "selection" : "undecided";
    this.startX = x;
    this.startY = y;
    this.startT = t;
    this.lastY = y;
  }

  /** Returns the vertical distance moved since the previous move while the gesture is a scroll, else null. */
  move(fingers: number, x: number, y: number, t: number): number | null {
    if (fingers > 1) this.kind = "ignored";
    if (this.kind === "undecided") {
      const dx = Math.abs(x - this.startX);
      const dy = Math.abs(y - this.startY);
      if (dx <= holdRadius && dy <= holdRadius) {
        if (t - this.startT > holdMs) this.kind = "selection";
      } else {
        this.kind = dx > dy ? "horizontal" : "scroll";
      }
    }
    if (this.kind !== "scroll") return null;
    const dist = y - this.lastY;
    this.lastY = y;
    return dist;
  }

  end(): void {
    this.kind = "ignored";
  }
}
