// Menus and dialogs open over the page, the newest on top. One key listener
// on the window, in the capture phase, gives the top one its keys before
// anything else sees them (the terminal's widget included): Escape closes it
// and goes no further; a menu moves with the arrow keys; a dialog keeps Tab
// inside. The focus goes into a layer when it opens and back to where it was
// when it closes.
import { useEffect, useRef, useState, type MutableRefObject, type RefObject } from "react";

export type LayerKind = "menu" | "dialog";

export interface LayerOptions {
  kind: LayerKind;
  /** What Escape does; without it Escape is swallowed and the layer stays (a prompt that must be answered). */
  onEscape?: () => void;
}

interface Layer {
  el: HTMLElement;
  options: MutableRefObject<LayerOptions>;
  /** Where the focus goes back to when the layer closes. */
  returnTo: Element | null;
}

const stack: Layer[] = [];

const focusableSelector =
  'button, [href], input:not([type="hidden"]), select, textarea, iframe, [tabindex]:not([tabindex="-1"])';

/** The elements inside `root` that Tab reaches, in document order. */
export function tabStops(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(focusableSelector)].filter(
    (el) =>
      !el.matches(":disabled") &&
      el.tabIndex >= 0 &&
      el.closest("[inert]") === null &&
      (typeof el.checkVisibility !== "function" || el.checkVisibility({ visibilityProperty: true })),
  );
}

/**
 * Moves the focus to the control that Tab (or with `backwards` Shift+Tab)
 * reaches next outside `from`, round at the page's ends: the way out of an
 * element that keeps Tab for itself (a terminal).
 */
export function moveFocusOut(from: Element, backwards: boolean): void {
  const outside = tabStops(document.body).filter((el) => !from.contains(el));
  const follows = (el: Element) => (from.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
  const after = outside.filter(follows);
  const before = outside.filter((el) => !follows(el));
  const target = backwards ? (before.at(-1) ?? after.at(-1)) : (after[0] ?? before[0]);
  target?.focus();
}

function consume(e: Event) {
  e.preventDefault();
  e.stopImmediatePropagation();
}

/** Up and down through a menu's enabled items, round at the ends; Home and End. */
function menuKey(layer: Layer, e: KeyboardEvent): boolean {
  const items = tabStops(layer.el);
  const at = items.indexOf(document.activeElement as HTMLElement);
  let next: number;
  switch (e.key) {
    case "ArrowDown":
      next = at < 0 ? 0 : (at + 1) % items.length;
      break;
    case "ArrowUp":
      next = at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length;
      break;
    case "Home":
      next = 0;
      break;
    case "End":
      next = items.length - 1;
      break;
    case "Tab":
      // Leaving a menu closes it; the focus goes back to where it opened.
      layer.options.current.onEscape?.();
      return true;
    default:
      return false;
  }
  items[next]?.focus();
  return true;
}

/** Tab and Shift+Tab go round the dialog's controls and never behind it. */
function dialogKey(layer: Layer, e: KeyboardEvent): boolean {
  if (e.key !== "Tab" || e.ctrlKey || e.altKey || e.metaKey) return false;
  const stops = tabStops(layer.el);
  if (stops.length === 0) return true;
  const at = stops.indexOf(document.activeElement as HTMLElement);
  if (at < 0) stops[e.shiftKey ? stops.length - 1 : 0].focus();
  else if (e.shiftKey && at === 0) stops[stops.length - 1].focus();
  else if (!e.shiftKey && at === stops.length - 1) stops[0].focus();
  // Between the two ends the browser moves the focus, which stays inside.
  else return false;
  return true;
}

function onKeyDown(e: KeyboardEvent) {
  const top = stack.at(-1);
  if (!top) return;
  if (e.key === "Escape") {
    consume(e);
    top.options.current.onEscape?.();
    return;
  }
  const handled = top.options.current.kind === "menu" ? menuKey(top, e) : dialogKey(top, e);
  if (handled) consume(e);
}

/** Focus that leaves the top dialog (a terminal taking it after a frame, say) is brought back. */
function onFocusIn(e: FocusEvent) {
  const top = stack.at(-1);
  if (!top || top.options.current.kind !== "dialog" || !(e.target instanceof Node)) return;
  if (top.el.contains(e.target)) return;
  (tabStops(top.el)[0] ?? top.el).focus();
}

let listening = false;
function listen() {
  if (listening) return;
  listening = true;
  window.addEventListener("keydown", onKeyDown, true);
  document.addEventListener("focusin", onFocusIn, true);
}

/**
 * Where a layer opening now gives the focus back when it closes: the focused
 * element, or when that has gone by then (an item of a menu that closed as
 * the layer opened), where that element's own layer gave it back.
 */
function focusToReturn(): { el: Element | null; fallback: Element | null } {
  const active = document.activeElement;
  if (!active || active === document.body) return { el: null, fallback: null };
  for (let i = stack.length - 1; i >= 0; i--)
    if (stack[i].el.contains(active)) return { el: active, fallback: stack[i].returnTo };
  return { el: active, fallback: null };
}

/**
 * Makes the element a layer while the calling component is mounted. The
 * focus moves into it when it opens (unless something inside already took
 * it): into a menu's first enabled item, or a dialog's element marked
 * `data-autofocus`, else its first control, else the box itself.
 */
export function useLayer(ref: RefObject<HTMLElement | null>, options: LayerOptions) {
  // Read while rendering, before a field inside with autoFocus takes the focus.
  const [returnTo] = useState(focusToReturn);
  const latest = useRef(options);
  useEffect(() => {
    latest.current = options;
  });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    listen();
    const layer: Layer = { el, options: latest, returnTo: returnTo.el?.isConnected ? returnTo.el : returnTo.fallback };
    stack.push(layer);
    const takeFocus = () => {
      if (el.contains(document.activeElement)) return true;
      const first =
        latest.current.kind === "dialog"
          ? (el.querySelector<HTMLElement>("[data-autofocus]") ?? tabStops(el)[0])
          : tabStops(el)[0];
      (first ?? el).focus({ preventScroll: true });
      return el.contains(document.activeElement);
    };
    // One not yet shown cannot take it: it is tried again once it is.
    const frame = takeFocus() ? 0 : requestAnimationFrame(takeFocus);
    return () => {
      cancelAnimationFrame(frame);
      const at = stack.indexOf(layer);
      if (at >= 0) stack.splice(at, 1);
      // Only a focus the layer held (now on nothing, or inside it) goes back:
      // one that moved on (into a field the closing opened) stays.
      const active = document.activeElement;
      const held = !active || active === document.body || el.contains(active) || !active.isConnected;
      const back = returnTo.el?.isConnected ? returnTo.el : returnTo.fallback;
      if (held && back instanceof HTMLElement && back.isConnected) back.focus({ preventScroll: true });
    };
  }, [ref, returnTo]);
}
