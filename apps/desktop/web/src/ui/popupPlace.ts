// Where a popup (a menu, a drop-down) opens: by its anchor, inside the window.
import { useLayoutEffect, useRef, useState, type CSSProperties, type RefObject } from "react";

export interface Size {
  width: number;
  height: number;
}

/** A rectangle in window coordinates; a point is one of no size. */
export interface Anchor {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Placement {
  left: number;
  top: number;
  /** The window's height less the margins: a taller popup scrolls. */
  maxHeight: number;
}

/** The room kept free between a popup and the window's edges. */
export const popupMargin = 4;

export const pointAnchor = (x: number, y: number): Anchor => ({ left: x, top: y, right: x, bottom: y });

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, hi));

/**
 * Below the anchor when it fits there, else above it when it fits there, else
 * shifted up as far as needed; beside the anchor's left edge (or with `end`,
 * its right edge), flipped to the other side when it does not fit, then
 * shifted back inside. A popup taller than the window gets its height.
 */
export function placePopup(anchor: Anchor, size: Size, win: Size, align: "start" | "end" = "start"): Placement {
  const m = popupMargin;
  const maxHeight = Math.max(0, win.height - 2 * m);
  const height = Math.min(size.height, maxHeight);
  const width = Math.min(size.width, Math.max(0, win.width - 2 * m));
  const roomBelow = win.height - m - anchor.bottom;
  const roomAbove = anchor.top - m;
  let top = anchor.bottom;
  if (height > roomBelow && height <= roomAbove) top = anchor.top - height;
  top = clamp(top, m, win.height - m - height);

  const fitsRight = anchor.left + width <= win.width - m;
  const fitsLeft = anchor.right - width >= m;
  let left = align === "end" ? anchor.right - width : anchor.left;
  if (align === "start" && !fitsRight && fitsLeft) left = anchor.right - width;
  if (align === "end" && !fitsLeft && fitsRight) left = anchor.left;
  left = clamp(left, m, win.width - m - width);
  return { left, top, maxHeight };
}

/**
 * The style of a popup with `position: fixed` placed by `anchor` once its own
 * size is known, before it is painted; placed again when the window's size
 * changes. Until then it is laid out unseen (transparent rather than hidden:
 * an item inside may take the focus as it opens).
 */
export function usePopupPlace(
  ref: RefObject<HTMLElement | null>,
  anchor: () => Anchor,
  align: "start" | "end" = "start",
): CSSProperties {
  const [place, setPlace] = useState<Placement | null>(null);
  const anchorOf = useRef(anchor);
  useLayoutEffect(() => {
    anchorOf.current = anchor;
  });
  useLayoutEffect(() => {
    const measure = () => {
      const el = ref.current;
      if (!el) return;
      // The whole content's height, also while a maximum height cuts it.
      const size = { width: el.offsetWidth, height: el.scrollHeight + el.offsetHeight - el.clientHeight };
      setPlace(placePopup(anchorOf.current(), size, { width: innerWidth, height: innerHeight }, align));
    };
    measure();
    addEventListener("resize", measure);
    return () => removeEventListener("resize", measure);
  }, [ref, align]);
  if (!place) return { left: 0, top: 0, opacity: 0, pointerEvents: "none" };
  return { left: place.left, top: place.top, maxHeight: place.maxHeight, overflowY: "auto" };
}
