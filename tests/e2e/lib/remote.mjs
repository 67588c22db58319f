// Files the suites put on a rig server's disk (the tests run as root) and
// read back, and the files sidebar and SFTP rows as the page shows them.
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";

/** @typedef {import("./page.mjs").Page} Page */
/** @typedef {import("playwright-core").Locator} Locator */

/**
 * Writes a tree under `root`, owned by `owner` unless an entry names root:
 * entries are [relative path, content] for a file (a string or bytes, or a
 * size in bytes of seeded pseudo-random content) or [relative path, null] for
 * a folder; `mode` and `rootOwned` per entry.
 * @param {string} root
 * @param {[string, string | Buffer | number | null, { mode?: number, rootOwned?: boolean }?][]} entries
 * @param {{ uid: number, gid: number }} owner
 */
export function plantTree(root, entries, owner) {
  for (const [rel, content, { mode, rootOwned = false } = {}] of entries) {
    const full = path.join(root, rel);
    fs.mkdirSync(path.dirname(full), { recursive: true });
    if (content === null) fs.mkdirSync(full, { recursive: true });
    else fs.writeFileSync(full, typeof content === "number" ? seededBytes(content, rel) : content);
    if (mode !== undefined) fs.chmodSync(full, mode);
    if (!rootOwned) fs.chownSync(full, owner.uid, owner.gid);
  }
}

/**
 * Bytes that differ per name, cheap to make in any size.
 * @param {number} size
 * @param {string} seed
 */
export function seededBytes(size, seed) {
  const out = Buffer.alloc(size);
  let block = createHash("sha256").update(seed).digest();
  for (let at = 0; at < size; at += block.length) {
    block.copy(out, at);
    block = createHash("sha256").update(block).digest();
  }
  return out;
}

/** @param {string} file */
export function sha256Of(file) {
  return createHash("sha256").update(fs.readFileSync(file)).digest("hex");
}

/** @type {(page: Page) => Locator} */
export const sidebar = (page) => page.locator("aside.files-sidebar");

/**
 * The sidebar's row whose name is exactly `name`.
 * @param {Page} page
 * @param {string} name
 */
export function sidebarRow(page, name) {
  return sidebar(page)
    .locator(".fsb-row")
    .filter({ has: page.locator(".fsb-name").filter({ hasText: new RegExp(`^${escape(name)}$`) }) });
}

/**
 * The names the sidebar lists, in order.
 * @param {Page} page
 */
export function sidebarNames(page) {
  return sidebar(page).locator(".fsb-name").allTextContents();
}

/**
 * The path the sidebar's crumbs show.
 * @param {Page} page
 */
export async function sidebarPath(page) {
  const labels = await sidebar(page).locator(".fsb-crumb").allTextContents();
  return labels.length <= 1 ? "/" : `/${labels.slice(1).join("/")}`;
}

const escape = (/** @type {string} */ s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
