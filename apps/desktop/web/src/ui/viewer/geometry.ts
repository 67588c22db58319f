// The numbers behind the image stage's zoom and pan and the viewer window's
// resize handle.

export interface View {
  zoom: number;
  x: number;
  y: number;
}

export const minZoom = 0.2;
export const maxZoom = 8;
export const zoomStep = 1.4;
/** Zoom reached by a double-click at or below `fitThreshold`. */
export const doubleClickZoom = 2.5;
export const fitThreshold = 1.05;
export const fitView: View = { zoom: 1, x: 0, y: 0 };

/**
 * The view zoomed to `zoom` (clamped) about the point (px, py), measured from
 * the stage's centre, so that the point stays where it is.
 */
export function zoomAbout(view: View, zoom: number, px: number, py: number): View {
  const next = Math.min(maxZoom, Math.max(minZoom, zoom));
  const r = next / view.zoom;
  return { zoom: next, x: px - (px - view.x) * r, y: py - (py - view.y) * r };
}

/** A double-click: back to fit when zoomed in, else in to 2.5 about the point. */
export function doubleClickView(view: View, px: number, py: number): View {
  return view.zoom > fitThreshold ? fitView : zoomAbout(view, doubleClickZoom, px, py);
}

/** The width at which the image fills the stage without overflowing it. */
export function fitWidthOf(stageW: number, stageH: number, naturalW: number, naturalH: number): number {
  if (naturalW <= 0 || naturalH <= 0) return 0;
  return naturalW * Math.min(stageW / naturalW, stageH / naturalH);
}

export const minBoxWidth = 420;
export const minBoxHeight = 280;

/** A dimension after a drag: at least the lower bound, at most the upper, the upper winning. */
function clampDimension(value: number, lower: number, upper: number): number {
  return Math.min(Math.max(value, lower), upper);
}

/** The viewer's size while its handle is dragged, within the window's 96 % × 94 %. */
export function resizedBox(
  start: { width: number; height: number },
  dx: number,
  dy: number,
  win: { width: number; height: number },
): { width: number; height: number } {
  return {
    width: clampDimension(start.width + dx, minBoxWidth, win.width * 0.96),
    height: clampDimension(start.height + dy, minBoxHeight, win.height * 0.94),
  };
}
