// Tabs, panes and workspaces: reading them and dragging them.

/** @typedef {import("./page.mjs").Page} Page */
/** @typedef {import("playwright-core").Locator} Locator */

/**
 * The ids of the sessions in tab order, ungrouped or not, from the panes.
 * @param {Page} page
 */
export async function sessionIds(page) {
  return page.$$eval(".session-area .pane", (panes) =>
    panes.map((p) => Number(p instanceof HTMLElement ? p.dataset.session : NaN)),
  );
}

/** @type {(page: Page, id: number) => Locator} */
export const pane = (page, id) => page.locator(`.pane[data-session="${id}"]`);
/** @type {(page: Page, id: number) => Locator} */
export const tabOf = (page, id) => page.locator(`.session-tab[data-drop-tab="${id}"]`);
/** @type {(page: Page) => Locator} */
export const workspaceTab = (page) => page.locator(".workspace-tab");

/**
 * The text of one pane's terminal, row by row.
 * @param {Page} page
 * @param {number} id
 */
export async function paneText(page, id) {
  return pane(page, id)
    .locator(".xterm-rows")
    .evaluate((rows) => [...rows.children].map((r) => r.textContent.replace(/\u00a0/g, " ").trimEnd()).join("\n"));
}

/**
 * @param {Page} page
 * @param {number} id
 * @param {RegExp} re
 * @param {number} [timeoutMs]
 */
export async function waitForPane(page, id, re, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let text = "";
  while (Date.now() < deadline) {
    text = await paneText(page, id);
    if (re.test(text)) return text;
    await page.waitForTimeout(50);
  }
  throw new Error(`pane ${id} never showed ${re}; it shows:\n${text}`);
}

/**
 * Focuses a pane's terminal and runs a command line in it.
 * @param {Page} page
 * @param {number} id
 * @param {string} line
 */
export async function runIn(page, id, line) {
  await pane(page, id).locator(".xterm-screen").click();
  await page.keyboard.type(line);
  await page.keyboard.press("Enter");
}

let marks = 0;

/**
 * What `stty size` prints in a pane, as { rows, cols }.
 * @param {Page} page
 * @param {number} id
 */
export async function sttySizeIn(page, id) {
  const mark = `sz${++marks}`;
  await runIn(page, id, `clear; echo "${mark}: $(stty size)"`);
  const text = await waitForPane(page, id, new RegExp(`^${mark}: \\d+ \\d+$`, "m"));
  const [, rows, cols] = new RegExp(`^${mark}: (\\d+) (\\d+)$`, "m").exec(text);
  return { rows: Number(rows), cols: Number(cols) };
}

/**
 * Presses on `from`, moves past the drag threshold, moves to a point of `to`
 * (fractions of its box, centre by default) and releases unless told not to.
 * @param {Page} page
 * @param {Locator} from
 * @param {Locator} to
 * @param {{ fx?: number, fy?: number, release?: boolean }} [options]
 */
export async function drag(page, from, to, { fx = 0.5, fy = 0.5, release = true } = {}) {
  // A tab the strip has scrolled out of sight is pressed where it shows.
  await from.scrollIntoViewIfNeeded();
  const a = await from.boundingBox();
  const b = await to.boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(a.x + a.width / 2 + 8, a.y + a.height / 2 + 2, { steps: 2 });
  await page.mouse.move(b.x + b.width * fx, b.y + b.height * fy, { steps: 6 });
  if (release) await page.mouse.up();
}

/**
 * The boxes of panes, by session id.
 * @param {Page} page
 * @param {number[]} ids
 */
export async function paneBoxes(page, ids) {
  /** @type {Record<number, { x: number, y: number, width: number, height: number } | null>} */
  const out = {};
  for (const id of ids) out[id] = await pane(page, id).boundingBox();
  return out;
}
