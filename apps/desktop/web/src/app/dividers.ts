// Dragging a divider of the shown workspace: the pointer's place within the
// split's region gives the split's new ratio (the store clamps it).
import type { Divider, Rect } from "../store/splitTree";

export const dividerThicknessPx = 6;

/** The ratio for a pointer at (x, y) in client pixels, given the session area's box on screen. */
export function dividerRatio(divider: Divider, area: Rect, x: number, y: number): number {
  const r = divider.region;
  if (divider.dir === "row") {
    const width = r.w * area.w;
    return width > 0 ? (x - (area.x + r.x * area.w)) / width : 0.5;
  }
  const height = r.h * area.h;
  return height > 0 ? (y - (area.y + r.y * area.h)) / height : 0.5;
}

/** The handle's box in percentages of the area: 6 px thick, centred on the boundary, as long as the region. */
export function handleStyle(divider: Divider): Record<string, string> {
  const pct = (f: number) => `${f * 100}%`;
  const r = divider.region;
  const half = `${dividerThicknessPx / 2}px`;
  return divider.dir === "row"
    ? { left: `calc(${pct(divider.pos)} - ${half})`, top: pct(r.y), width: `${dividerThicknessPx}px`, height: pct(r.h) }
    : {
        top: `calc(${pct(divider.pos)} - ${half})`,
        left: pct(r.x),
        height: `${dividerThicknessPx}px`,
        width: pct(r.w),
      };
}
