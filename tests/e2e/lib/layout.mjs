// The layout check: the page as it stands, looked at in the window sizes a
// user has, with one screenshot per size. Besides where controls lie, it
// looks at text that runs short of room: an ellipsis, a tooltip, and never
// a box too narrow to show any of it. A desktop browser is looked at in
// 1280×800 and 800×600, a browser that plays an iPad in 1024×768; the
// window's own size comes back afterwards.
import assert from "node:assert/strict";
import { screenshot } from "./browser.mjs";

/** @typedef {import("./page.mjs").Page} Page */
/** @typedef {{ name: string, width: number, height: number }} WindowSize */

/** @type {WindowSize[]} */
export const desktopSizes = [
  { name: "1280x800", width: 1280, height: 800 },
  { name: "800x600", width: 800, height: 600 },
];
/** @type {WindowSize} */
export const iPadSize = { name: "ipad", width: 1024, height: 768 };

/**
 * What breaks the layout in the page as it stands, as texts. Runs in the page.
 * @param {{ sideways: string[], tooltips: string }} options selectors of what may scroll
 *   sideways, and of the elements whose own tooltip stands for the cut texts inside
 */
function layoutFaults({ sideways, tooltips }) {
  const controls = 'button, input:not([type="hidden"]), select, textarea, a[href], [role="button"]';
  const W = innerWidth;
  const H = innerHeight;
  /** @type {string[]} */
  const faults = [];
  /** @param {Element} el */
  const name = (el) => {
    const text = (el.getAttribute("aria-label") ?? el.getAttribute("title") ?? el.textContent ?? "").trim();
    const cls =
      typeof el.className === "string" && el.className ? `.${el.className.trim().split(/\s+/).join(".")}` : "";
    return `${el.tagName.toLowerCase()}${cls}${text ? ` "${text.slice(0, 30)}"` : ""}`;
  };
  /**
   * What the element is drawn in: the nearest positioned box with a stacking
   * order of its own (a menu, a dialog, a floating panel), or the page.
   * @param {Element} el
   */
  const layerOf = (el) => {
    for (let a = /** @type {Element | null} */ (el); a; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.position !== "static" && s.position !== "relative" && s.zIndex !== "auto") return a;
    }
    return document.body;
  };
  /** @param {DOMRect} r */
  const box = (r) => `[${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}×${Math.round(r.height)}]`;
  /** @param {Element} el */
  const shown = (el) =>
    el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) && !el.closest("[inert], [aria-hidden=true]");
  /**
   * The part of the element that its ancestors let show: clipped by every
   * ancestor that clips (scrolling or not) below the page itself.
   * @param {Element} el
   * @param {boolean} scrollersOnly clip by scrolling ancestors only
   */
  const visiblePart = (el, scrollersOnly) => {
    const r = el.getBoundingClientRect();
    let { left, top, right, bottom } = r;
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const s = getComputedStyle(a);
      const clipsX = s.overflowX !== "visible";
      const clipsY = s.overflowY !== "visible";
      const scrolls = /auto|scroll/.test(s.overflowX + s.overflowY);
      if ((clipsX || clipsY) && (scrolls || !scrollersOnly)) {
        const c = a.getBoundingClientRect();
        if (clipsX) [left, right] = [Math.max(left, c.left), Math.min(right, c.right)];
        if (clipsY) [top, bottom] = [Math.max(top, c.top), Math.min(bottom, c.bottom)];
      }
      // Nothing further out clips what is placed in the window itself.
      if (s.position === "fixed") break;
    }
    return new DOMRect(left, top, Math.max(0, right - left), Math.max(0, bottom - top));
  };
  const outside = (/** @type {DOMRect} */ r) =>
    r.left < -0.5 || r.top < -0.5 || r.right > W + 0.5 || r.bottom > H + 0.5;

  for (const el of document.querySelectorAll(controls)) {
    if (!shown(el)) continue;
    const whole = el.getBoundingClientRect();
    if (whole.width < 1 || whole.height < 1) continue;
    // Scrolled out of its list, or inside a closed part: not in view, no fault.
    const inScroller = visiblePart(el, true);
    if (inScroller.width < 1 || inScroller.height < 1) continue;
    if (outside(inScroller)) {
      faults.push(`${name(el)} ${box(inScroller)} lies outside the window`);
      continue;
    }
    const clipped = visiblePart(el, false);
    if (clipped.width < inScroller.width - 1 || clipped.height < inScroller.height - 1)
      faults.push(`${name(el)} ${box(inScroller)} is cut to ${box(clipped)}`);
    // Another control drawn over it.
    for (const fx of [0.2, 0.5, 0.8]) {
      const x = clipped.left + clipped.width * fx;
      const y = clipped.top + clipped.height / 2;
      const hit = document.elementFromPoint(x, y);
      const over = hit?.closest(controls);
      // One floating over the other (a menu, a dialog) is what floating is for: what is drawn
      // there is the element hit, which may float above the control it belongs to (a tab's menu).
      if (hit && over && over !== el && !el.contains(over) && !over.contains(el) && layerOf(hit) === layerOf(el)) {
        faults.push(`${name(el)} lies under ${name(over)}`);
        break;
      }
    }
  }

  for (const menu of document.querySelectorAll(".context-menu")) {
    if (!shown(menu)) continue;
    const r = menu.getBoundingClientRect();
    if (outside(r)) faults.push(`menu ${name(menu.querySelector("button") ?? menu)}… ${box(r)} is cut by the window`);
  }

  // Text that runs short of room: it ends in an ellipsis (which a flex or grid
  // box never draws) with the whole text in a tooltip, and some of it shows.
  for (const el of document.querySelectorAll("body *")) {
    if (!(el instanceof HTMLElement) || el.closest(".xterm") || !shown(el)) continue;
    const own = [...el.childNodes]
      .filter((n) => n.nodeType === Node.TEXT_NODE)
      .map((n) => n.textContent ?? "")
      .join("")
      .trim();
    if (own.length < 2) continue;
    const s = getComputedStyle(el);
    // An inline box has no width of its own to run short of.
    if (s.display === "inline") continue;
    if (el.clientWidth < parseFloat(s.fontSize) && el.getBoundingClientRect().height > 0) {
      faults.push(`${name(el)} is too narrow to show any of its text`);
      continue;
    }
    if (el.scrollWidth <= el.clientWidth + 1 || s.overflowX === "visible" || /auto|scroll/.test(s.overflowX)) continue;
    if (s.textOverflow !== "ellipsis" || /flex|grid/.test(s.display))
      faults.push(`${name(el)} is cut without an ellipsis`);
    // A tooltip of the element's own is what it should say (a heading's "Sort"); one further
    // out holds the text (a text that ends in "…" of its own, a key's first characters, the rest),
    // or is one the views give on purpose, which the text's own would hide.
    else if (
      !el.title &&
      !el.closest("[title]")?.getAttribute("title")?.includes(own.replace(/…$/, "")) &&
      !el.closest(tooltips)
    )
      faults.push(`${name(el)} is cut without its text in a tooltip`);
  }

  const page = document.scrollingElement;
  if (page && page.scrollWidth > W + 1) faults.push(`the page scrolls sideways (${page.scrollWidth} px)`);
  for (const el of document.querySelectorAll("body *")) {
    if (!(el instanceof HTMLElement) || el.scrollWidth <= el.clientWidth + 1) continue;
    if (!/auto|scroll/.test(getComputedStyle(el).overflowX) || !shown(el)) continue;
    if (sideways.some((s) => el.matches(s))) continue;
    faults.push(`${name(el)} scrolls sideways (${el.scrollWidth} px in ${el.clientWidth})`);
  }
  return faults;
}

/**
 * Where the views' own tooltip stands for the cut texts inside: a workspace
 * pane's strip, a host's card (also the SFTP picker's), an SFTP pane's
 * identity button ("Change host"), a history entry and a snippet in the side
 * panel.
 */
const givenTooltips = [
  ".pane-strip",
  ".host-card",
  ".picker-card",
  ".pane-identity",
  ".history-insert",
  ".snippet-insert",
].join(", ");

/**
 * What scrolls sideways by design: the rows of tabs (as many as there are),
 * a terminal's viewport, the on-screen key bar, Markdown code blocks and the
 * API example request.
 */
const allowedSideways = [".tab-scroll", ".xterm-viewport", ".key-bar", ".viewer-markdown pre", ".api-example"];

/**
 * Looks at the page in each window size of its kind of browser and writes
 * `NAME-SIZE.png`; fails with every fault found in any size.
 * @param {Page} page
 * @param {string} name
 */
export async function checkLayout(page, name) {
  const before = page.viewportSize();
  const iPad = await page.evaluate(() => /iPad/.test(navigator.userAgent));
  /** @type {string[]} */
  const faults = [];
  for (const size of iPad ? [iPadSize] : desktopSizes) {
    await resize(page, size);
    const found = await page.evaluate(layoutFaults, { sideways: allowedSideways, tooltips: givenTooltips });
    faults.push(...found.map((f) => `${size.name}: ${f}`));
    await screenshot(page, `${name}-${size.name}`);
  }
  if (before) await resize(page, before);
  assert.deepEqual(faults, [], `the layout of ${name} has faults`);
}

/**
 * Sets the window's size and waits until the page has laid itself out again
 * (its transitions run 0.2 s at most).
 * @param {Page} page
 * @param {{ width: number, height: number }} size
 */
async function resize(page, size) {
  const now = page.viewportSize();
  if (!now || now.width !== size.width || now.height !== size.height)
    await page.setViewportSize({ width: size.width, height: size.height });
  // Waited for outside the page: some suites run the page's timers on a clock of their own.
  await page.waitForTimeout(300);
}
