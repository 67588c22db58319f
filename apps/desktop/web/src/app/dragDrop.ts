// Dragging a session tab (or a pane's strip) onto tabs, workspace tabs, panes
// and the tab strip. The zones and the drop's effect are plain functions; the
// pointer watching is the only part that touches the document.
import type { PageStore } from "../store";
import type { DropTarget, PaneZone, SessionTab, TabZone } from "../store/types";

export const dragThresholdPx = 5;
export const dragLabelOffsetPx = 12;

/** Left quarter "before", right quarter "after", else "group". */
export function tabZone(x: number, width: number): TabZone {
  if (x < width / 4) return "before";
  if (x > (width * 3) / 4) return "after";
  return "group";
}

/** The side quarters first (so the corners are left and right), then top and bottom, else the centre. */
export function paneZone(x: number, y: number, width: number, height: number): PaneZone {
  if (x < width / 4) return "left";
  if (x > (width * 3) / 4) return "right";
  if (y < height / 4) return "top";
  if (y > (height * 3) / 4) return "bottom";
  return "center";
}

export function passedThreshold(from: { x: number; y: number }, to: { x: number; y: number }): boolean {
  return Math.hypot(to.x - from.x, to.y - from.y) >= dragThresholdPx;
}

/** Where a tab dropped before or after another lands in the list of all tabs. */
export function reorderIndex(
  sessions: readonly SessionTab[],
  dragged: number,
  target: number,
  zone: "before" | "after",
): number {
  const i = sessions.findIndex((t) => t.id === dragged);
  let j = sessions.findIndex((t) => t.id === target);
  if (zone === "after") j += 1;
  if (i < j) j -= 1;
  return j;
}

/** Applies the drop of a session on a target, through the store's actions. */
export function applyDrop(store: PageStore, dragged: number, target: DropTarget | null): void {
  if (!target) return;
  switch (target.kind) {
    case "tab":
      if (target.id === dragged) return;
      if (target.zone === "group") store.groupIntoWorkspace(dragged, target.id);
      else store.moveSession(dragged, reorderIndex(store.sessions, dragged, target.id, target.zone));
      return;
    case "workspace":
      store.moveSessionToWorkspace(dragged, target.id);
      return;
    case "pane":
      store.dropTabOnPane(dragged, target.id, target.zone);
      return;
    case "strip":
      store.unGroupSession(dragged);
  }
}

const targetSelector = "[data-drop-tab],[data-drop-pane],[data-drop-ws],[data-drop-strip]";

/** The drop target under a point of the window: the nearest marked ancestor of the element there. */
export function hitTest(doc: Document, x: number, y: number): DropTarget | null {
  const el = doc.elementFromPoint(x, y)?.closest<HTMLElement>(targetSelector);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  const { dropTab, dropPane, dropWs } = el.dataset;
  if (dropTab !== undefined) return { kind: "tab", id: Number(dropTab), zone: tabZone(x - r.left, r.width) };
  if (dropPane !== undefined) {
    return { kind: "pane", id: Number(dropPane), zone: paneZone(x - r.left, y - r.top, r.width, r.height) };
  }
  if (dropWs !== undefined) return { kind: "workspace", id: Number(dropWs) };
  return { kind: "strip" };
}

export interface DragHooks {
  getStore: () => PageStore;
  doc: Document;
}

/**
 * Starts watching the pointer after a primary-button press on a drag source.
 * The drag begins past the threshold; release applies the drop, a cancelled
 * pointer applies nothing. Presses on a button inside the source are left alone.
 */
export function watchDrag(
  ev: {
    button: number;
    clientX: number;
    clientY: number;
    target: EventTarget | null;
    currentTarget: EventTarget | null;
  },
  sessionId: number,
  { getStore, doc }: DragHooks,
): void {
  if (ev.button !== 0) return;
  const pressed = ev.target instanceof Element ? ev.target.closest("button") : null;
  if (pressed && ev.currentTarget instanceof Element && ev.currentTarget.contains(pressed)) return;
  const win = doc.defaultView!;
  const start = { x: ev.clientX, y: ev.clientY };
  let begun = false;

  const move = (e: PointerEvent) => {
    const at = { x: e.clientX, y: e.clientY };
    if (!begun) {
      if (!passedThreshold(start, at)) return;
      begun = true;
      doc.body.classList.add("drag-active");
    }
    getStore().setDrag(sessionId, at, hitTest(doc, at.x, at.y));
  };
  const finish = () => {
    win.removeEventListener("pointermove", move);
    win.removeEventListener("pointerup", up);
    win.removeEventListener("pointercancel", finish);
    doc.body.classList.remove("drag-active");
    getStore().setDrag(null);
  };
  const up = (e: PointerEvent) => {
    const target = begun ? hitTest(doc, e.clientX, e.clientY) : null;
    finish();
    if (begun) applyDrop(getStore(), sessionId, target);
  };
  win.addEventListener("pointermove", move);
  win.addEventListener("pointerup", up);
  win.addEventListener("pointercancel", finish);
}
