// Dragging rows of one pane onto the other pane of the same tab. Nothing
// happens until the pointer has moved 5 px from the press; from then on the
// body carries `drag-active` and a label follows the pointer. The pane under
// the pointer is the nearest element with `data-sftp-pane` inside the tab.
import type { RowList } from "../../ui/listingRows";
import { dragLabel } from "./transferRules";
import { otherSide, type Side } from "./tabTransfers";

export const rowDragThresholdPx = 5;

export interface RowDragShown {
  label: string;
  x: number;
  y: number;
  /** The pane highlighted as drop target. */
  over: Side | null;
}

export interface RowDragHooks {
  /** The tab's element: panes of other tabs never count. */
  root: () => HTMLElement | null;
  allowed: () => boolean;
  show: (shown: RowDragShown | null) => void;
  drop: (entries: RowList) => void;
}

export function passedRowThreshold(from: { x: number; y: number }, to: { x: number; y: number }): boolean {
  return Math.hypot(to.x - from.x, to.y - from.y) >= rowDragThresholdPx;
}

/** The side of the pane under a point of the window, within the tab. */
function paneAt(root: HTMLElement | null, x: number, y: number): Side | null {
  const el = document.elementFromPoint(x, y)?.closest<HTMLElement>("[data-sftp-pane]");
  if (!el || !root?.contains(el)) return null;
  const side = el.dataset.sftpPane;
  return side === "left" || side === "right" ? side : null;
}

/** Watches the pointer after a press on a row of `side`, dragging `entries`. */
export function watchRowDrag(
  press: { clientX: number; clientY: number },
  side: Side,
  entries: RowList,
  hooks: RowDragHooks,
): void {
  const start = { x: press.clientX, y: press.clientY };
  const target = otherSide(side);
  let begun = false;
  const over = (x: number, y: number) => (hooks.allowed() && paneAt(hooks.root(), x, y) === target ? target : null);

  const move = (e: PointerEvent) => {
    const at = { x: e.clientX, y: e.clientY };
    if (!begun) {
      if (!passedRowThreshold(start, at)) return;
      begun = true;
      document.body.classList.add("drag-active");
    }
    hooks.show({ label: dragLabel(entries), ...at, over: over(at.x, at.y) });
  };
  const finish = () => {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
    window.removeEventListener("pointercancel", finish);
    document.body.classList.remove("drag-active");
    hooks.show(null);
  };
  const up = (e: PointerEvent) => {
    const dropped = begun && over(e.clientX, e.clientY) !== null;
    finish();
    if (dropped) hooks.drop(entries);
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", up);
  window.addEventListener("pointercancel", finish);
}
