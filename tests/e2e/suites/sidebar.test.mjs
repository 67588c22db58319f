// The files sidebar against two real sshd instances, each with a home folder
// of its own that SFTP starts in: following the active tab, listing, "sync cd"
// into the real shell, failures in place of the list, the row menu and its
// dialogs, downloads, and the column's frame.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { skipReason, startWorld, unbuiltCommands } from "../lib/fixture.mjs";
import { connectCard, seedHost } from "../lib/hosts.mjs";
import { errorMessage, eventually } from "../lib/page.mjs";
import { pane, runIn, waitForPane } from "../lib/panes.mjs";
import { plantTree, sidebar, sidebarNames, sidebarPath, sidebarRow } from "../lib/remote.mjs";
import { checkLayout } from "../lib/layout.mjs";

const needed = [
  "vault_save_host",
  "ssh_connect_host",
  "sftp_home_dir",
  "sftp_list",
  "sftp_rename",
  "test_clipboard",
  "test_dialog_answers",
];

/** A folder whose name holds Ctrl-U: typed into a shell it would discard the `cd` and run the rest. */
const ctrlU = "x\u0015touch pwned #";
/** The folder's name as drawn: its control character as an escape. */
const ctrlUShown = "x\\u0015touch pwned #";
const lightBackground = "#f5f5f5";

/** @typedef {import("../lib/page.mjs").Page} Page */

/**
 * The `cd` lines the page typed into a session, decoded.
 * @param {import("../lib/fixture.mjs").World} world
 * @param {number} sessionId
 */
function typedCds(world, sessionId) {
  return world.browser
    .sent("ssh_write")
    .filter((c) => c.args.sessionId === sessionId)
    .map((c) => Buffer.from(/** @type {number[]} */ (c.args.data)).toString("utf8"))
    .filter((text) => text.startsWith("cd "));
}

/**
 * Goes to a folder through the sidebar's typed path.
 * @param {Page} page
 * @param {string} folder
 */
async function typePath(page, folder) {
  await sidebar(page).locator('button[title="Type a path"]').click();
  const input = sidebar(page).locator('input[placeholder="Enter path…"]');
  await input.fill(folder);
  await input.press("Enter");
  await eventually(page, async () => (await sidebarPath(page)) === folder, `the sidebar at ${folder}`);
  await sidebar(page).locator(".fsb-note", { hasText: "loading…" }).waitFor({ state: "detached" });
}

/**
 * Whether a local file holds exactly that text.
 * @param {string} file
 * @param {string} text
 */
async function holds(file, text) {
  return fs.promises.readFile(file, "utf8").then(
    (got) => got === text,
    () => false,
  );
}

/**
 * Opens a row's menu and picks an item.
 * @param {Page} page
 * @param {string} name
 * @param {string} item
 */
async function rowAction(page, name, item) {
  await sidebarRow(page, name).click({ button: "right" });
  await page.locator(".context-menu .context-menu-item", { hasText: new RegExp(`^${item}$`) }).click();
}

describe("files sidebar", () => {
  /** @type {import("../lib/fixture.mjs").World} */
  let world;
  let skip = "";
  let downloadsPending = "";
  let removePending = "";
  /** @type {import("../lib/rig.mjs").Sshd} */
  let a;
  /** @type {import("../lib/rig.mjs").Sshd} */
  let b;
  let idA = 0;
  let idB = 0;
  /** @type {string} */
  let scratch;
  /** @type {string[]} */
  const consoleLines = [];

  before(async () => {
    world = await startWorld({ servers: 0, passwordServers: 2, ownHome: true, sftpAtHome: true });
    [a, b] = world.sshds;
    skip = await skipReason(world.page, world.app, needed);
    if (skip) return;
    const unbuilt = (/** @type {string} */ cmd) => (unbuiltCommands([cmd]).length ? `${cmd} is not built yet` : "");
    downloadsPending = unbuilt("sftp_download");
    removePending = unbuilt("sftp_remove_all");
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-e2e-sidebar-"));
    plantTree(
      a.home,
      [
        ["only-on-a.txt", "a"],
        [".hidden-file", "h"],
        [".hidden-dir", null],
        ["dots-only", null],
        ["dots-only/.one", "1"],
        ["dots-only/.two", null],
        ["it's", null],
        [ctrlU, null],
        ["locked", null, { mode: 0o700, rootOwned: true }],
        ["rename-me.txt", "r"],
        ["delete-me", null],
        ["delete-me/inner.txt", "i"],
        ["gone.txt", "g"],
        ["get.txt", "download me"],
        ["get-dir", null],
        ["get-dir/one.txt", "1"],
        ["get-dir/sub", null],
        ["get-dir/sub/two.txt", "2"],
        ["secret.txt", "s", { mode: 0o600, rootOwned: true }],
      ],
      a.owner,
    );
    plantTree(b.home, [["only-on-b.txt", "b"]], b.owner);

    const { page } = world;
    page.on("console", (m) => consoleLines.push(m.text()));
    // A light theme, stored before the page reads its settings.
    await page.evaluate(() => localStorage.setItem("corvane.theme", "corvane-light"));
    await page.reload();
    await page.waitForSelector(".home-search input");
    await seedHost(world, { name: "Alpha", sshd: a, password: a.password });
    await seedHost(world, { name: "Beta", sshd: b, password: b.password });
    await connectCard(page, "Alpha");
    await connectCard(page, "Beta");
    [idA, idB] = await page
      .locator(".session-tab")
      .evaluateAll((tabs) => tabs.map((t) => Number(t.getAttribute("data-drop-tab"))));
  });
  after(async () => {
    await world?.stop();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  /**
   * Shows a session's tab and waits for the sidebar at that session's home.
   * @param {number} id
   * @param {string} home
   */
  async function showTab(id, home) {
    const { page } = world;
    await page.click(`.session-tab[data-drop-tab="${id}"] .tab-title`);
    await eventually(page, async () => (await sidebarPath(page)) === home, `the sidebar at ${home}`, 15000);
    await sidebar(page).locator(".fsb-note", { hasText: "loading…" }).waitFor({ state: "detached" });
  }

  test("it follows the active tab and starts at each session's home", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    await showTab(idB, b.home);
    assert.deepEqual(await sidebarNames(page), ["only-on-b.txt"]);
    await showTab(idA, a.home);
    assert.ok((await sidebarNames(page)).includes("only-on-a.txt"));

    // A folder left in one session is not remembered: coming back starts at home.
    await sidebarRow(page, "dots-only").click();
    await eventually(page, async () => (await sidebarPath(page)) === `${a.home}/dots-only`, "dots-only");
    await showTab(idB, b.home);
    await showTab(idA, a.home);
  });

  test("dot-files are never listed, .. stops at /", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    await typePath(page, a.home);
    const names = await sidebarNames(page);
    assert.deepEqual(
      names.filter((n) => n.startsWith(".")),
      [],
    );
    // Folders first, then files.
    const folders = ["delete-me", "dots-only", "get-dir", "it's", "locked", ctrlUShown];
    assert.deepEqual(new Set(names.slice(0, folders.length)), new Set(folders));
    assert.ok(names.includes("only-on-a.txt"));

    await sidebarRow(page, "dots-only").click();
    await sidebar(page)
      .locator(".fsb-note", { hasText: /^empty$/ })
      .waitFor();
    assert.deepEqual(await sidebarNames(page), []);

    // ".." climbs a folder at a time (the crumbs of the top folders give way in a narrow column) and stops at /.
    const up = sidebar(page).locator('button[title="Parent directory"]');
    for (let shown = await sidebarPath(page); shown !== "/";) {
      const parent = path.dirname(shown);
      await up.click();
      await eventually(page, async () => (await sidebarPath(page)) === parent, `the sidebar at ${parent}`);
      shown = parent;
    }
    assert.equal(await up.isDisabled(), true);
    await typePath(page, a.home);
    assert.equal(await sidebar(page).locator('button[title="Parent directory"]').isDisabled(), false);
  });

  test("sync cd types a quoted cd into the shell, and nothing when off or for a control character", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    await typePath(page, a.home);
    const before = typedCds(world, idA).length;
    await sidebarRow(page, "it's").click();
    const wanted = `cd '${a.home}/it'\\''s'\n`;
    await eventually(page, () => Promise.resolve(typedCds(world, idA).length > before), "a typed cd");
    assert.deepEqual(typedCds(world, idA).slice(before), [wanted]);
    await runIn(page, idA, "clear; pwd");
    await waitForPane(page, idA, new RegExp(`^${a.home.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}/it's$`, "m"));

    // Off: the sidebar moves, the shell is left alone.
    await sidebar(page).locator(".fsb-sync input").uncheck();
    assert.equal(await page.evaluate(() => localStorage.getItem("corvane.sidebarSyncCd")), "0");
    const off = typedCds(world, idA).length;
    await sidebar(page).locator('button[title="Parent directory"]').click();
    await eventually(page, async () => (await sidebarPath(page)) === a.home, "the sidebar back at home");
    await page.waitForTimeout(300);
    assert.equal(typedCds(world, idA).length, off);
    await sidebar(page).locator(".fsb-sync input").check();
    assert.equal(await page.evaluate(() => localStorage.getItem("corvane.sidebarSyncCd")), "1");

    // A control character in the path: listed, nothing typed, a note in the console.
    const writes = world.browser.sent("ssh_write").length;
    await sidebar(page).locator(".fsb-row").filter({ hasText: "touch pwned" }).click();
    await eventually(page, async () => (await sidebarPath(page)) === `${a.home}/${ctrlUShown}`, "the Ctrl-U folder");
    await sidebar(page)
      .locator(".fsb-note", { hasText: /^empty$/ })
      .waitFor();
    await page.waitForTimeout(500);
    assert.equal(world.browser.sent("ssh_write").length, writes);
    assert.ok(consoleLines.includes("sync cd skipped: path holds a control character"), consoleLines.join("\n"));
    for (const dir of [a.home, `${a.home}/it's`, "/home/corvane-test"])
      assert.equal(fs.existsSync(path.join(dir, "pwned")), false, `pwned in ${dir}`);
  });

  test("a failed listing shows in place of the list until another folder is listed", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    await typePath(page, a.home);
    const expected = await world.call("sftp_list", { sessionId: idA, path: `${a.home}/locked` }).then(
      () => "",
      (/** @type {unknown} */ e) => errorMessage(e),
    );
    assert.match(expected, /^sftp error: /);
    await sidebarRow(page, "locked").click();
    const error = sidebar(page).locator(".connect-error");
    await error.waitFor();
    assert.equal(await error.textContent(), expected);
    assert.equal(await sidebar(page).locator(".fsb-list").count(), 0);

    await sidebar(page)
      .locator(".fsb-crumb", { hasText: /^locked$/ })
      .click();
    await page.waitForTimeout(300);
    assert.equal(await error.textContent(), expected);

    await sidebar(page)
      .locator(".fsb-crumb", { hasText: new RegExp(`^${path.basename(a.home)}$`) })
      .click();
    await error.waitFor({ state: "detached" });
    await sidebarRow(page, "only-on-a.txt").waitFor();
  });

  test("rename: the same name or blanks send nothing; a new name renames", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    await typePath(page, a.home);
    const dialog = page.locator(".modal.fsb-dialog");
    const input = dialog.locator("input");
    // The app's own probe of the command counts too: only what this test sends is new.
    const already = world.browser.sent("sftp_rename").length;
    const renames = () => world.browser.sent("sftp_rename").length - already;

    await sidebarRow(page, "rename-me.txt").click({ button: "right" });
    await checkLayout(page, "files-sidebar-menu");
    await page.keyboard.press("Escape");
    await rowAction(page, "rename-me.txt", "Rename");
    assert.equal(await dialog.locator("h3").textContent(), "Rename");
    assert.equal(await input.inputValue(), "rename-me.txt");
    await checkLayout(page, "files-sidebar-rename");
    await input.press("Enter");
    await dialog.waitFor({ state: "detached" });

    await rowAction(page, "rename-me.txt", "Rename");
    await input.fill("   ");
    assert.equal(await dialog.locator("button", { hasText: /^Rename$/ }).isDisabled(), true);
    await input.press("Enter");
    await dialog.locator("button", { hasText: /^Cancel$/ }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(renames(), 0);

    await rowAction(page, "rename-me.txt", "Rename");
    await input.fill("renamed.txt");
    await dialog.locator("button", { hasText: /^Rename$/ }).click();
    await sidebarRow(page, "renamed.txt").waitFor();
    assert.equal(renames(), 1);
    assert.equal(fs.readFileSync(path.join(a.home, "renamed.txt"), "utf8"), "r");
    assert.equal(await sidebarRow(page, "rename-me.txt").count(), 0);
  });

  test("the delete dialog names the entry and deletes it", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    await typePath(page, a.home);
    const dialog = page.locator(".modal.fsb-dialog");
    for (const [name, hint] of [
      ["gone.txt", "This file is deleted permanently."],
      ["delete-me", "This folder is deleted recursively."],
    ]) {
      await rowAction(page, name, "Delete");
      assert.equal(await dialog.locator("h3").textContent(), `Delete ${name}?`);
      assert.equal(await dialog.locator(".hint").textContent(), hint);
      if (name === "gone.txt") await checkLayout(page, "files-sidebar-delete");
      if (removePending) {
        await dialog.locator("button", { hasText: /^Cancel$/ }).click();
        continue;
      }
      await dialog.locator("button", { hasText: /^Delete$/ }).click();
      await sidebarRow(page, name).waitFor({ state: "detached" });
      assert.equal(fs.existsSync(path.join(a.home, name)), false);
    }
    if (removePending) t.diagnostic(`deleting not checked: ${removePending}`);
  });

  test("a file opens in the viewer on its session", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    await typePath(page, a.home);
    await sidebarRow(page, "only-on-a.txt").click();
    const viewer = page.locator(".viewer-backdrop");
    await viewer.waitFor();
    assert.equal(await viewer.locator(".viewer-title").getAttribute("title"), `${a.home}/only-on-a.txt`);
    await viewer.locator(".viewer-close").click();
    await viewer.waitFor({ state: "detached" });
  });

  test("Copy Path fills the clipboard", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    await typePath(page, a.home);
    await rowAction(page, "only-on-a.txt", "Copy Path");
    const copied = await eventually(
      page,
      async () => /** @type {string | null} */ (await world.call("test_clipboard", {})),
      "the copied path",
    );
    assert.equal(copied, `${a.home}/only-on-a.txt`);
  });

  test("Download: a file through the save dialog, a folder into the chosen folder, a failure on screen", async (t) => {
    if (skip) return t.skip(skip);
    if (downloadsPending) return t.skip(downloadsPending);
    const { page } = world;
    await typePath(page, a.home);

    // A cancelled dialog sends nothing.
    const downloads = world.browser.sent("sftp_download").length;
    await rowAction(page, "get.txt", "Download");
    await page.waitForTimeout(200);
    assert.equal(world.browser.sent("sftp_download").length, downloads);

    const file = path.join(scratch, "got.txt");
    await world.call("test_dialog_answers", { answers: [file] });
    await rowAction(page, "get.txt", "Download");
    await eventually(page, () => holds(file, "download me"), file);

    await world.call("test_dialog_answers", { answers: [scratch] });
    await rowAction(page, "get-dir", "Download");
    const two = path.join(scratch, "get-dir/sub/two.txt");
    await eventually(page, () => holds(two, "2"), two);
    assert.equal(fs.readFileSync(path.join(scratch, "get-dir/one.txt"), "utf8"), "1");
    const asked = world.browser.sent("plugin:dialog|open").at(-1);
    assert.deepEqual(asked?.args, { options: { directory: true, multiple: false, title: "Download to folder" } });

    await world.call("test_dialog_answers", { answers: [path.join(scratch, "secret.txt")] });
    await rowAction(page, "secret.txt", "Download");
    const error = sidebar(page).locator(".connect-error");
    await error.waitFor();
    assert.match((await error.textContent()) ?? "", /^transfer failed: sftp error: Permission denied/);
  });

  test("the column: its divider, hiding, the compact form and the session's colours", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    await showTab(idA, a.home);
    const bg = await sidebar(page).evaluate((el) => getComputedStyle(el).getPropertyValue("--fsb-bg").trim());
    assert.equal(bg, lightBackground);
    assert.equal(await sidebar(page).evaluate((el) => getComputedStyle(el).backgroundColor), "rgb(245, 245, 245)");
    await checkLayout(page, "files-sidebar");

    const width = async () => (await sidebar(page).boundingBox())?.width ?? 0;
    assert.equal(await width(), 240);
    /** @param {number} dx */
    const dragDivider = async (dx) => {
      const box = await sidebar(page).locator(".fsb-divider").boundingBox();
      assert.ok(box);
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + dx / 2, y, { steps: 3 });
      assert.equal(await page.evaluate(() => document.body.classList.contains("sftp-resizing")), true);
      await page.mouse.move(x + dx, y, { steps: 3 });
      await page.mouse.up();
    };
    await dragDivider(-200);
    assert.equal(await width(), 160);
    await dragDivider(400);
    assert.equal(await width(), 480);
    assert.equal(await page.evaluate(() => document.body.classList.contains("sftp-resizing")), false);

    const stored = () => page.evaluate(() => localStorage.getItem("corvane.filesSidebar"));
    const toggle = page.locator('.top-bar button[title="Toggle file sidebar (session view)"]');
    await sidebar(page).locator('button[title="Hide file sidebar"]').click();
    await sidebar(page).waitFor({ state: "detached" });
    assert.equal(await stored(), "0");
    await toggle.click();
    await sidebar(page).waitFor();
    assert.equal(await stored(), "1");

    // Under 700 px the sidebar floats over the page; its backdrop closes it.
    await page.setViewportSize({ width: 640, height: 600 });
    try {
      await page.locator("aside.files-sidebar.compact").waitFor();
      assert.equal(await sidebar(page).locator(".fsb-divider").count(), 0);
      const box = await sidebar(page).boundingBox();
      assert.deepEqual([box?.x, Math.round(box?.width ?? 0)], [0, 300]);
      await page.mouse.click(620, 400);
      await sidebar(page).waitFor({ state: "detached" });
      assert.equal(await stored(), "0");
      await toggle.click();
      await sidebar(page).waitFor();
      assert.equal(await stored(), "1");
    } finally {
      await page.setViewportSize({ width: 1024, height: 720 });
    }
    await pane(page, idA).waitFor();
  });
});
