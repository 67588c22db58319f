// A list that draws only the rows in sight (and a few around them): a
// listing of 100,000 names put as many rows in the page and drew no frame for
// minutes. Rows have one height; spacers above and below the drawn rows give
// the scroller its full height. Past what a browser lays out in one element
// (about 2^25 px), the scroll range is compressed: the scroll position maps
// to a row in proportion.
import { useLayoutEffect, useState, type RefObject } from "react";

/** The most a list's scroller is made to scroll, in px; browsers cap an element's height near 33.5 million. */
export const maxScrollPx = 8_000_000;
/** Rows drawn beyond each edge, so a small scroll shows rows already there. */
export const overscanRows = 6;
/** What a scroller that is not laid out (hidden, or a test's DOM) is taken to show. */
const unlaidHeightPx = 1000;

export interface RowWindow {
  /** The first row drawn. */
  first: number;
  /** One past the last row drawn. */
  last: number;
  /** Heights of the spacers above and below the drawn rows. */
  before: number;
  after: number;
}

interface Geometry {
  count: number;
  rowHeight: number;
  /** Height of the rows' part of the scroller (less a sticky header). */
  view: number;
}

function scale({ count, rowHeight, view }: Geometry) {
  const full = count * rowHeight;
  if (full <= maxScrollPx) return null;
  return { range: Math.max(1, maxScrollPx - view), virtualRange: Math.max(1, full - view) };
}

/** The rows to draw for a scroll position. */
export function rowWindow(g: Geometry, scrollTop: number, overscan = overscanRows): RowWindow {
  const { count, rowHeight: h, view } = g;
  if (count === 0) return { first: 0, last: 0, before: 0, after: 0 };
  const s = scale(g);
  const top = Math.max(0, s ? (Math.min(scrollTop, s.range) / s.range) * s.virtualRange : scrollTop);
  const shownFirst = Math.min(count - 1, Math.floor(top / h));
  const first = Math.max(0, shownFirst - overscan);
  const last = Math.min(count, Math.ceil((top + view) / h) + overscan);
  if (!s) return { first, last, before: first * h, after: (count - last) * h };
  // The row in sight at the top is drawn where the scroll position puts it.
  const before = Math.max(0, scrollTop - (top - shownFirst * h) - (shownFirst - first) * h);
  return { first, last, before, after: Math.max(0, maxScrollPx - before - (last - first) * h) };
}

/** The scroll position that shows row `index` whole, moving as little as it can. */
export function scrollToShow(g: Geometry, scrollTop: number, index: number): number {
  const h = g.rowHeight;
  const s = scale(g);
  const top = s ? (scrollTop / s.range) * s.virtualRange : scrollTop;
  let target = top;
  if (index * h < top) target = index * h;
  else if ((index + 1) * h > top + g.view) target = (index + 1) * h - g.view;
  if (target === top) return scrollTop;
  return s ? (target / s.virtualRange) * s.range : target;
}

/**
 * The window of `count` rows in the scroller: follows its scrolling and
 * size, and measures the drawn rows' height (`rowSelector`) and a sticky
 * header's (`headerSelector`) as it goes. `reveal` scrolls a row into sight.
 */
export function useRowWindow(
  scroller: RefObject<HTMLElement>,
  count: number,
  {
    rowHeight: guess,
    rowSelector,
    headerSelector,
  }: { rowHeight: number; rowSelector: string; headerSelector?: string },
) {
  const [pos, setPos] = useState({ top: 0, height: 0, rowHeight: guess, header: 0 });
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    // Fonts and zoom decide the real heights: measured whenever the scroller moves or changes size.
    const update = () =>
      setPos((p) => {
        const row = el.querySelector(rowSelector)?.getBoundingClientRect().height ?? 0;
        const header = headerSelector ? (el.querySelector(headerSelector)?.getBoundingClientRect().height ?? 0) : 0;
        const next = {
          top: el.scrollTop,
          height: el.clientHeight,
          rowHeight: row > 0 && Math.abs(row - p.rowHeight) > 0.5 ? row : p.rowHeight,
          header: Math.abs(header - p.header) > 0.5 ? header : p.header,
        };
        const same =
          p.top === next.top && p.height === next.height && p.rowHeight === next.rowHeight && p.header === next.header;
        return same ? p : next;
      });
    update();
    el.addEventListener("scroll", update, { passive: true });
    const observer = new ResizeObserver(update);
    observer.observe(el);
    return () => {
      el.removeEventListener("scroll", update);
      observer.disconnect();
    };
  }, [scroller, rowSelector, headerSelector]);
  const { rowHeight } = pos;
  const view = Math.max(rowHeight, (pos.height || unlaidHeightPx) - pos.header);
  const reveal = (index: number) => {
    const el = scroller.current;
    if (!el) return;
    const top = scrollToShow({ count, rowHeight, view }, el.scrollTop, index);
    if (top !== el.scrollTop) el.scrollTo?.({ top });
  };
  return { ...rowWindow({ count, rowHeight, view }, pos.top), rowHeight, reveal };
}
