// The page by keyboard alone, with not one pointer event: from the hosts
// view to a connected terminal and out of it again, to an SFTP tab on the
// same host, where the file list is reached with Tab, a file is arrowed to,
// renamed and deleted through its row's menu, a dialog opens and closes
// with Escape, and Ctrl+A selects the rows. After every key the focus is
// somewhere: never on the page's body.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { startWorldWithHost } from "../lib/fixture.mjs";
import { eventually, runCommand, waitForScreen } from "../lib/page.mjs";

/** @typedef {import("../lib/page.mjs").Page} Page */

/** Counts the pointer's presses in the page, from its first script on. */
function countPresses() {
  window.__presses = 0;
  for (const type of ["pointerdown", "mousedown", "touchstart", "contextmenu"])
    addEventListener(type, () => (window.__presses = (window.__presses ?? 0) + 1), true);
}

/**
 * What has the focus: its classes, its text and where it lies.
 * @param {Page} page
 */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return {
      cls: typeof el?.className === "string" ? el.className : "",
      text: (el?.textContent ?? "").trim(),
      title: el?.getAttribute("title") ?? "",
      inTerminal: el?.classList.contains("xterm-helper-textarea") ?? false,
      inDialog: el?.closest(".modal") !== null && el?.closest(".modal") !== undefined,
      pane: el?.closest("[data-sftp-pane]")?.getAttribute("data-sftp-pane") ?? null,
      /** The name on the row the list's keyboard mark is on. */
      marked: el?.querySelector("tr.sftp-row.marked .entry-name")?.textContent ?? null,
    };
  });

/**
 * Fails when the focus is on the page's body (or nowhere), once the page has
 * drawn what the last key did (a focus given back a frame later included).
 * @param {Page} page
 * @param {string} after
 */
async function focusKept(page, after) {
  const lost = await page.evaluate(
    () =>
      /** @type {Promise<boolean>} */ (
        new Promise((resolve) =>
          requestAnimationFrame(() =>
            requestAnimationFrame(() =>
              resolve(document.activeElement === null || document.activeElement === document.body),
            ),
          ),
        )
      ),
  );
  assert.ok(!lost, `the focus fell to the body after ${after}`);
}

/**
 * Presses a key, then checks that the focus did not fall to the body.
 * @param {Page} page
 * @param {string} key
 */
async function press(page, key) {
  await page.keyboard.press(key);
  await focusKept(page, key);
}

/**
 * Presses Tab (Shift+Tab `back`) until the focused element passes the test.
 * @param {Page} page
 * @param {(f: Awaited<ReturnType<typeof focused>>) => boolean} test
 * @param {string} what
 * @param {{ back?: boolean }} [options]
 */
async function tabTo(page, test, what, { back = false } = {}) {
  for (let i = 0; i < 80; i++) {
    await press(page, back ? "Shift+Tab" : "Tab");
    if (test(await focused(page))) return;
  }
  throw new Error(`Tab never reached ${what}; the focus is on ${JSON.stringify(await focused(page))}`);
}

/**
 * Moves through the open menu with the arrow keys and chooses `label`.
 * @param {Page} page
 * @param {string} label
 */
async function chooseItem(page, label) {
  for (let i = 0; i < 20; i++) {
    const f = await focused(page);
    if (f.cls.includes("pane-menu-item") && f.text.replace(/^✓/, "") === label) {
      await press(page, "Enter");
      return;
    }
    await press(page, "ArrowDown");
  }
  throw new Error(`the arrow keys never reached "${label}"`);
}

/**
 * Opens the left pane's Actions menu (back from the list) and chooses an item with the arrow keys.
 * @param {Page} page
 * @param {string} label
 */
async function chooseAction(page, label) {
  await tabTo(page, (f) => f.pane === "left" && f.text === "Actions ▾", "the left pane's Actions", { back: true });
  await press(page, "Enter");
  await page.locator(".pane-menu").waitFor();
  await chooseItem(page, label);
}

/**
 * Opens the menu of the row the left list's mark is on, with `key` (the
 * context-menu key or Shift+F10), and chooses an item.
 * @param {Page} page
 * @param {string} key
 * @param {string} label
 */
async function chooseRowAction(page, key, label) {
  assert.ok((await focused(page)).cls.includes("sftp-list"), "the list has the focus");
  await press(page, key);
  await page.locator(".pane-menu:not(.pane-dropdown)").waitFor();
  await chooseItem(page, label);
}

/**
 * Arrows the left list's mark down onto the row of `name`.
 * @param {Page} page
 * @param {string} name
 */
async function arrowTo(page, name) {
  for (let i = 0; i < 20; i++) {
    if ((await focused(page)).marked === name) return;
    await press(page, "ArrowDown");
  }
  throw new Error(`the arrow keys never reached the row of ${name}`);
}

describe("the page by keyboard", () => {
  /** @type {import("../lib/fixture.mjs").World} */
  let world;
  /** @type {Page} */
  let page;
  let skip = "";
  /** @type {string} */
  let home;

  before(async () => {
    /** @type {import("../lib/rig.mjs").Sshd} */
    let sshd;
    ({ world, sshd, skip } = await startWorldWithHost({
      needed: ["ssh_connect_host", "ssh_connect_sftp_host", "sftp_rename"],
      name: "walk host",
      tree: [
        ["walk", null],
        ["walk/draft.txt", "a draft\n"],
        ["walk/a-list.txt", "first in the list\n"],
        ["walk/zeta.txt", "last in the list\n"],
      ],
      initScript: countPresses,
    }));
    page = world.page;
    home = sshd.home;
  });
  after(async () => {
    await world?.stop();
  });

  test("hosts, a terminal, an SFTP tab, a file renamed and deleted, a dialog closed with Escape", async (t) => {
    if (skip) return t.skip(skip);
    // A saved host's card is reached with Tab and connects with Enter.
    await tabTo(page, (f) => f.cls.includes("host-card") && f.text.includes("walk host"), "the host's card");
    await press(page, "Enter");
    // The host-key prompt takes the focus and keeps Tab inside.
    await page.locator(".hostkey-modal").waitFor();
    await eventually(
      page,
      async () => (await focused(page)).text === "trust & connect",
      "the prompt to take the focus",
    );
    await press(page, "Tab");
    assert.equal((await focused(page)).text, "reject");
    await press(page, "Tab");
    assert.equal((await focused(page)).text, "trust & connect");
    await press(page, "Enter");

    // The connected terminal has the focus and keeps Tab for the shell's completion.
    await page.waitForSelector(".session-tab.selected", { timeout: 20000 });
    await runCommand(page, "cd ~/walk");
    await page.keyboard.type("cat dra");
    await press(page, "Tab");
    await press(page, "Enter");
    await waitForScreen(page, /^a draft$/m, 15000);
    assert.ok((await focused(page)).inTerminal);
    // Ctrl+Tab takes the focus out of it.
    await press(page, "Control+Tab");
    assert.ok(!(await focused(page)).inTerminal);

    // A terminal tab's body is reached too, and the SFTP pseudo-tab before it opens an SFTP tab,
    // whose picker takes the focus the pseudo-tab had.
    await tabTo(page, (f) => f.cls.includes("session-tab selected"), "the terminal's tab");
    await tabTo(page, (f) => f.title === "New SFTP tab", "the SFTP pseudo-tab", { back: true });
    await press(page, "Enter");
    await page.locator(".sftp-tab.selected").waitFor();
    await eventually(
      page,
      async () => {
        const f = await focused(page);
        return f.pane === "left" && f.cls.includes("picker-search");
      },
      "the picker to take the focus",
    );
    // A host picked: its card goes with the picker, and the pane's list takes the focus.
    await tabTo(page, (f) => f.pane === "left" && f.text.includes("walk host"), "the picker's host");
    await press(page, "Enter");
    const left = page.locator('[data-sftp-pane="left"]');
    await left.locator(".pane-title", { hasText: "walk host" }).waitFor({ timeout: 20000 });
    const onList = (/** @type {Awaited<ReturnType<typeof focused>>} */ f) =>
      f.pane === "left" && f.cls.includes("sftp-list");
    await eventually(page, async () => onList(await focused(page)), "the list to take the focus");

    // Into the folder by its typed path, then the file renamed through the Actions menu.
    await tabTo(page, (f) => f.pane === "left" && f.title === "Type a path", "the pencil", { back: true });
    await press(page, "Enter");
    await press(page, "Control+A");
    await page.keyboard.type(path.join(home, "walk"));
    await press(page, "Enter");
    await left.locator(".entry-name", { hasText: "draft.txt" }).waitFor();

    // The typed path gave the focus to the folder's list; the arrows move its mark onto the
    // file, which selects it.
    await eventually(page, async () => onList(await focused(page)), "the list to take the focus from the path");
    await arrowTo(page, "draft.txt");
    await left.locator("tr.sftp-row.selected", { hasText: "draft.txt" }).waitFor();
    assert.equal(await left.locator("tr.sftp-row.selected").count(), 1);
    // Renamed through the row's menu, opened with Shift+F10; the list has the focus again after,
    // its mark on the renamed row.
    await chooseRowAction(page, "Shift+F10", "Rename");
    await press(page, "Control+A");
    await page.keyboard.type("final.txt");
    await press(page, "Enter");
    await left.locator(".entry-name", { hasText: "final.txt" }).waitFor();
    assert.ok(fs.existsSync(path.join(home, "walk/final.txt")));
    await eventually(
      page,
      async () => {
        const f = await focused(page);
        return onList(f) && f.marked === "final.txt";
      },
      "the renamed row to have the list's mark",
    );

    // A dialog takes the focus, Escape closes it and the focus comes back to the list.
    await chooseRowAction(page, "ContextMenu", "Edit Permissions");
    await page.locator(".permissions-modal").waitFor();
    assert.ok((await focused(page)).inDialog);
    await press(page, "Escape");
    await page.locator(".permissions-modal").waitFor({ state: "detached" });
    assert.ok((await focused(page)).cls.includes("sftp-list"));

    // Deleted: the confirmation opens on "Cancel"; Shift+Tab reaches "Delete".
    assert.equal((await focused(page)).marked, "final.txt");
    await chooseRowAction(page, "ContextMenu", "Delete");
    await page.locator(".modal", { hasText: "Delete 1 item(s)?" }).waitFor();
    assert.equal((await focused(page)).text, "Cancel");
    await press(page, "Shift+Tab");
    assert.equal((await focused(page)).text, "Delete");
    await press(page, "Enter");
    await left.locator(".entry-name", { hasText: "final.txt" }).waitFor({ state: "detached" });
    assert.ok(!fs.existsSync(path.join(home, "walk/final.txt")));
    assert.ok(fs.existsSync(path.join(home, "walk/a-list.txt")) && fs.existsSync(path.join(home, "walk/zeta.txt")));
    await focusKept(page, "the deletion");

    // Ctrl+A in the list selects the rows that are left, and none of the page's text.
    await press(page, "Control+A");
    await eventually(
      page,
      async () => (await left.locator("tr.sftp-row.selected").count()) === 2,
      "both rows selected by Ctrl+A",
    );
    assert.equal(await page.evaluate(() => getSelection()?.toString() ?? ""), "");
    // The Actions menu still works by keys: Select All after one row alone is selected.
    assert.ok(onList(await focused(page)));
    await press(page, "Home");
    await eventually(page, async () => (await left.locator("tr.sftp-row.selected").count()) === 1, "one row");
    await chooseAction(page, "Select All");
    await eventually(
      page,
      async () => (await left.locator("tr.sftp-row.selected").count()) === 2,
      "both rows selected",
    );

    assert.equal(await page.evaluate(() => window.__presses), 0);
  });

  test("no page error and no Content-Security-Policy violation", async (t) => {
    if (skip) return t.skip(skip);
    assert.deepEqual(await world.browser.violations(), []);
    assert.deepEqual(world.browser.pageErrors, []);
  });
});
