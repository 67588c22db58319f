// The page by keyboard alone, with not one pointer event: from the hosts
// view to a connected terminal and out of it again, to an SFTP tab on the
// same host, where a file is renamed and deleted through the Actions menu,
// and a dialog opens and closes with Escape.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { missingCommands, startWorld } from "../lib/fixture.mjs";
import { seedHost } from "../lib/hosts.mjs";
import { eventually, runCommand, waitForScreen } from "../lib/page.mjs";
import { plantTree } from "../lib/remote.mjs";
import { testUser } from "../lib/sftp.mjs";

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
    };
  });

/**
 * Presses Tab (Shift+Tab `back`) until the focused element passes the test.
 * @param {Page} page
 * @param {(f: Awaited<ReturnType<typeof focused>>) => boolean} test
 * @param {string} what
 * @param {{ back?: boolean }} [options]
 */
async function tabTo(page, test, what, { back = false } = {}) {
  for (let i = 0; i < 80; i++) {
    await page.keyboard.press(back ? "Shift+Tab" : "Tab");
    if (test(await focused(page))) return;
  }
  throw new Error(`Tab never reached ${what}; the focus is on ${JSON.stringify(await focused(page))}`);
}

/**
 * Opens the focused pane's Actions menu and chooses an item with the arrow keys.
 * @param {Page} page
 * @param {string} label
 */
async function chooseAction(page, label) {
  await tabTo(page, (f) => f.pane === "left" && f.text === "Actions ▾", "the left pane's Actions");
  await page.keyboard.press("Enter");
  await page.locator(".pane-menu").waitFor();
  for (let i = 0; i < 20; i++) {
    const f = await focused(page);
    if (f.cls.includes("pane-menu-item") && f.text.replace(/^✓/, "") === label) {
      await page.keyboard.press("Enter");
      return;
    }
    await page.keyboard.press("ArrowDown");
  }
  throw new Error(`the arrow keys never reached "${label}"`);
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
    world = await startWorld({
      servers: 0,
      passwordServers: 1,
      ownHome: true,
      sftpAtHome: true,
      initScript: countPresses,
    });
    page = world.page;
    const missing = await missingCommands(page, world.app, [
      "ssh_connect_host",
      "ssh_connect_sftp_host",
      "sftp_rename",
    ]);
    if (missing.length) {
      skip = `corvane does not have ${missing.join(", ")} yet`;
      return;
    }
    const sshd = world.sshds[0];
    home = sshd.home;
    plantTree(
      home,
      [
        ["walk", null],
        ["walk/draft.txt", "a draft\n"],
      ],
      await testUser(),
    );
    await seedHost(world, { name: "walk host", sshd, password: sshd.password });
    await page.reload();
    await page.waitForSelector(".home-search input");
  });
  after(async () => {
    await world?.stop();
  });

  test("hosts, a terminal, an SFTP tab, a file renamed and deleted, a dialog closed with Escape", async (t) => {
    if (skip) return t.skip(skip);
    // A saved host's card is reached with Tab and connects with Enter.
    await tabTo(page, (f) => f.cls.includes("host-card") && f.text.includes("walk host"), "the host's card");
    await page.keyboard.press("Enter");
    // The host-key prompt takes the focus and keeps Tab inside.
    await page.locator(".hostkey-modal").waitFor();
    await eventually(
      page,
      async () => (await focused(page)).text === "trust & connect",
      "the prompt to take the focus",
    );
    await page.keyboard.press("Tab");
    assert.equal((await focused(page)).text, "reject");
    await page.keyboard.press("Tab");
    assert.equal((await focused(page)).text, "trust & connect");
    await page.keyboard.press("Enter");

    // The connected terminal has the focus and keeps Tab for the shell's completion.
    await page.waitForSelector(".session-tab.selected", { timeout: 20000 });
    await runCommand(page, "cd ~/walk");
    await page.keyboard.type("cat dra");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await waitForScreen(page, /^a draft$/m, 15000);
    assert.ok((await focused(page)).inTerminal);
    // Ctrl+Tab takes the focus out of it.
    await page.keyboard.press("Control+Tab");
    assert.ok(!(await focused(page)).inTerminal);

    // A terminal tab's body is reached too, and the SFTP pseudo-tab before it opens an SFTP tab.
    await tabTo(page, (f) => f.cls.includes("session-tab selected"), "the terminal's tab");
    await tabTo(page, (f) => f.title === "New SFTP tab", "the SFTP pseudo-tab", { back: true });
    await page.keyboard.press("Enter");
    await page.locator(".sftp-tab.selected").waitFor();
    await tabTo(page, (f) => f.pane === "left" && f.text.includes("walk host"), "the picker's host");
    await page.keyboard.press("Enter");
    const left = page.locator('[data-sftp-pane="left"]');
    await left.locator(".pane-title", { hasText: "walk host" }).waitFor({ timeout: 20000 });

    // Into the folder by its typed path, then the file renamed through the Actions menu.
    await tabTo(page, (f) => f.pane === "left" && f.title === "Type a path", "the pencil");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Control+A");
    await page.keyboard.type(path.join(home, "walk"));
    await page.keyboard.press("Enter");
    await left.locator(".entry-name", { hasText: "draft.txt" }).waitFor();
    await chooseAction(page, "Select All");
    await chooseAction(page, "Rename");
    await page.keyboard.press("Control+A");
    await page.keyboard.type("final.txt");
    await page.keyboard.press("Enter");
    await left.locator(".entry-name", { hasText: "final.txt" }).waitFor();
    assert.ok(fs.existsSync(path.join(home, "walk/final.txt")));

    // A dialog takes the focus, Escape closes it and the focus comes back to the menu's button.
    await chooseAction(page, "Select All");
    await chooseAction(page, "Edit Permissions");
    await page.locator(".permissions-modal").waitFor();
    assert.ok((await focused(page)).inDialog);
    await page.keyboard.press("Escape");
    await page.locator(".permissions-modal").waitFor({ state: "detached" });
    assert.equal((await focused(page)).text, "Actions ▾");

    // Deleted: the confirmation opens on "Cancel"; Shift+Tab reaches "Delete".
    await chooseAction(page, "Delete");
    await page.locator(".modal", { hasText: "Delete 1 item(s)?" }).waitFor();
    assert.equal((await focused(page)).text, "Cancel");
    await page.keyboard.press("Shift+Tab");
    assert.equal((await focused(page)).text, "Delete");
    await page.keyboard.press("Enter");
    await left.locator(".entry-name", { hasText: "final.txt" }).waitFor({ state: "detached" });
    assert.ok(!fs.existsSync(path.join(home, "walk/final.txt")));

    assert.equal(await page.evaluate(() => window.__presses), 0);
  });

  test("no page error and no Content-Security-Policy violation", async (t) => {
    if (skip) return t.skip(skip);
    assert.deepEqual(await world.browser.violations(), []);
    assert.deepEqual(world.browser.pageErrors, []);
  });
});
