// Where the floating key cluster sits while dragged, and where it is kept:
// against the left or right edge, its centre at a fraction of the height.
import { clampFloatY, type KbdFloatPos } from "../../store/settings";

export interface Size {
  width: number;
  height: number;
}

export interface Point {
  left: number;
  top: number;
}

/** The cluster's top-left while dragged, kept wholly inside the area. */
export function dragPlace(pointer: Point, grab: Point, area: Size, cluster: Size): Point {
  const clamp = (v: number, max: number) => Math.min(Math.max(0, max), Math.max(0, v));
  return {
    left: clamp(pointer.left - grab.left, area.width - cluster.width),
    top: clamp(pointer.top - grab.top, area.height - cluster.height),
  };
}

/** The stored position for a cluster dropped at `at`: the side of its centre, and its centre's height. */
export function storedPlace(at: Point, cluster: Size, area: Size): KbdFloatPos {
  const side = at.left + cluster.width / 2 > area.width / 2 ? "right" : "left";
  const y = area.height > 0 ? (at.top + cluster.height / 2) / area.height : 0.4;
  return { side, y: clampFloatY(y) };
}
