// The SFTP view driven the way a person does, fixture trees on both sides,
// and a counting HTTP listener that shows whether anything reached out.
import { execFile } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { promisify } from "node:util";
import { parseJson } from "./json.mjs";
import { rigScript } from "./paths.mjs";

const run = promisify(execFile);

/** @typedef {import("./page.mjs").Page} Page */
/** @typedef {import("playwright-core").Locator} Locator */
/** @typedef {"left" | "right"} Side */

const escape = (/** @type {string} */ s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const exactly = (/** @type {string} */ s) => new RegExp(`^${escape(s)}$`);

/** The rig's test user: its name, uid, gid and home folder. */
export async function testUser() {
  /** @type {{ user: string, home: string }} */
  const info = parseJson((await run(rigScript, ["user"])).stdout);
  const id = async (/** @type {string} */ flag) => Number((await run("id", [flag, info.user])).stdout);
  return { ...info, uid: await id("-u"), gid: await id("-g") };
}

/**
 * A tree of fixture files: a path ending in "/" is a folder; a string or a
 * Buffer is a file's content; a number is a sparse file of that size.
 * Everything is owned by `owner` unless listed in `rootOwned`.
 * @param {string} root
 * @param {Record<string, string | Buffer | number | null>} entries
 * @param {{ uid: number, gid: number } | null} owner
 */
export function writeTree(root, entries, owner) {
  fs.mkdirSync(root, { recursive: true });
  if (owner) fs.chownSync(root, owner.uid, owner.gid);
  for (const [rel, content] of Object.entries(entries)) {
    const p = path.join(root, rel);
    if (rel.endsWith("/")) fs.mkdirSync(p, { recursive: true });
    else if (typeof content === "number") {
      fs.mkdirSync(path.dirname(p), { recursive: true });
      fs.writeFileSync(p, "");
      fs.truncateSync(p, content);
    } else {
      fs.mkdirSync(path.dirname(p), { recursive: true });
      fs.writeFileSync(p, content ?? "");
    }
    if (owner) {
      // The entry and the folders made on the way to it.
      for (let q = p; q !== root; q = path.dirname(q)) fs.chownSync(q, owner.uid, owner.gid);
    }
  }
}

/**
 * A small HTTP listener on 127.0.0.1 that counts what reaches it.
 * @returns {Promise<{ url: string, hits: () => number, close(): Promise<void> }>}
 */
export async function startBeacon() {
  let hits = 0;
  const server = http.createServer((req, res) => {
    hits++;
    res.writeHead(200, { "content-type": "text/plain" });
    res.end("beacon");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(undefined)));
  const { port } = /** @type {import("node:net").AddressInfo} */ (server.address());
  return {
    url: `http://127.0.0.1:${port}`,
    hits: () => hits,
    close: () => new Promise((resolve) => server.close(() => resolve(undefined))),
  };
}

/**
 * The TCP connections from this machine to the port that are established.
 * @param {number} port
 */
export async function connectionsTo(port) {
  const { stdout } = await run("ss", ["-Htn", "state", "established", `( dport = :${port} )`]);
  return stdout.split("\n").filter((l) => l.trim() !== "").length;
}

/** @type {(page: Page) => Locator} */
export const shownPanel = (page) => page.locator(".sftp-panel").filter({ visible: true });
/** @type {(page: Page, side: Side) => Locator} */
export const sftpPane = (page, side) => shownPanel(page).locator(`[data-sftp-pane="${side}"]`);
/** @type {(pane: Locator, name: string) => Locator} */
export const rowOf = (pane, name) =>
  pane.locator("tr.sftp-row", { has: pane.page().locator(".entry-name", { hasText: exactly(name) }) });

/**
 * How many rows a pane's list has (it draws only those in sight).
 * @param {Locator} pane
 */
export async function shownRowCount(pane) {
  return Number(await pane.locator(".sftp-list").getAttribute("aria-rowcount")) - 1;
}

/**
 * Opens a new SFTP tab from the top bar.
 * @param {Page} page
 */
export async function newSftpTab(page) {
  const pseudo = page.locator(".sftp-pseudo-tab");
  if ((await pseudo.count()) > 0) await pseudo.click();
  else await page.locator(".sftp-row-tabs button[title='New SFTP tab']").click();
  await shownPanel(page).waitFor();
}

/**
 * The names a pane lists, in order (a symbolic link's name without its mark).
 * @param {Locator} pane
 */
export async function rowNames(pane) {
  return pane.locator(".entry-name").evaluateAll((els) => els.map((e) => (e.textContent ?? "").replace(/ ⇢$/, "")));
}

/**
 * Waits until the pane lists exactly these names (in any order), or shows "empty" for none.
 * @param {Locator} pane
 * @param {string[]} names
 * @param {number} [timeoutMs]
 */
export async function waitForRows(pane, names, timeoutMs = 10000) {
  const want = [...names].sort().join("\n");
  const deadline = Date.now() + timeoutMs;
  let got = "";
  while (Date.now() < deadline) {
    got = (await rowNames(pane)).sort().join("\n");
    const empty = names.length > 0 || (await pane.locator(".sftp-empty", { hasText: "empty" }).count()) > 0;
    if (got === want && empty) return;
    await pane.page().waitForTimeout(50);
  }
  throw new Error(`the pane lists:\n${got}\nnot:\n${want}`);
}

/**
 * The pane's crumbs as their labels.
 * @param {Locator} pane
 */
export async function crumbs(pane) {
  return pane.locator(".crumb").allTextContents();
}

/**
 * Opens the pane's Actions menu and chooses an item.
 * @param {Locator} pane
 * @param {string} label
 */
export async function paneAction(pane, label) {
  await pane.locator(".pane-actions > button").click();
  await pane
    .locator(".pane-dropdown .pane-menu-item", { has: pane.page().locator(".menu-label", { hasText: exactly(label) }) })
    .click();
}

/**
 * Picks an entry of a pane's picker: "Local" or a saved host's name.
 * @param {Locator} pane
 * @param {string} name
 */
export async function pick(pane, name) {
  await pane.locator(".picker-card", { has: pane.page().locator(".picker-title", { hasText: exactly(name) }) }).click();
}

/**
 * Types a path into the pane's path bar and submits it.
 * @param {Locator} pane
 * @param {string} text
 */
export async function typePath(pane, text) {
  await pane.locator("button[title='Type a path']").click();
  const input = pane.locator(".path-form input");
  await input.fill(text);
  await input.press("Enter");
}

/**
 * Goes to a folder by typing its path and waits for its listing.
 * @param {Locator} pane
 * @param {string} folder
 * @param {string[]} names
 */
export async function goTo(pane, folder, names) {
  await typePath(pane, folder);
  await waitForRows(pane, names);
}

/**
 * Right-clicks a row and chooses an item of its context menu.
 * @param {Locator} pane
 * @param {string} name
 * @param {string} label
 */
export async function rowAction(pane, name, label) {
  await rowOf(pane, name).click({ button: "right" });
  await pane
    .locator(".context-menu.pane-menu .pane-menu-item", {
      has: pane.page().locator(".menu-label", { hasText: exactly(label) }),
    })
    .click();
}
