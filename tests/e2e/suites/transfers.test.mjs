// Transfers in the SFTP view against two real sshd instances (each with a home
// folder of its own that SFTP starts in) and the app's own local home: copies
// by menu and by dragging rows for every pair of panes, the conflict dialog,
// "Download", the progress line and its failure list, and names a server
// lists that must not leave the folder they are copied into.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { skipReason, startWorld, unbuiltCommands } from "../lib/fixture.mjs";
import { seedHost } from "../lib/hosts.mjs";
import { answerHostKey, eventually } from "../lib/page.mjs";
import { plantTree, sha256Of } from "../lib/remote.mjs";
import {
  crumbs,
  goTo,
  newSftpTab,
  paneAction,
  pick,
  rowAction,
  rowOf,
  sftpPane,
  shownPanel,
  typePath,
  waitForRows,
} from "../lib/sftp.mjs";
import { checkLayout } from "../lib/layout.mjs";

const needed = [
  "vault_save_host",
  "ssh_connect_sftp_host",
  "sftp_home_dir",
  "sftp_list",
  "local_home_dir",
  "local_list_dir",
  "local_copy",
  "test_emit",
  "test_dialog_answers",
];
const transferCommands = ["sftp_upload", "sftp_download", "sftp_relay_copy"];
const MiB = 1024 * 1024;

/** @typedef {import("../lib/page.mjs").Page} Page */
/** @typedef {import("playwright-core").Locator} Locator */
/** @typedef {{ direction: string, transferred: number, total: number, done: boolean, error: string | null }} Progress */

/**
 * Whether two files hold the same bytes (false while either is missing).
 * @param {string} a
 * @param {string} b
 */
function sameFile(a, b) {
  return Promise.resolve(fs.existsSync(a) && fs.existsSync(b) && sha256Of(a) === sha256Of(b));
}

describe("SFTP transfers", () => {
  /** @type {import("../lib/fixture.mjs").World} */
  let world;
  let skip = "";
  let pending = "";
  /** @type {import("../lib/rig.mjs").Sshd} */
  let a;
  /** @type {import("../lib/rig.mjs").Sshd} */
  let b;
  /** @type {string} the app's local home */
  let home;
  /** The session of the left pane (Alpha). */
  let idA = 0;
  const left = () => sftpPane(world.page, "left");
  const right = () => sftpPane(world.page, "right");
  /** @param {string} cmd */
  const sentArgs = (cmd) => world.browser.sent(cmd).map((c) => c.args);
  /** @param {number} id */
  const events = (id) => /** @type {Progress[]} */ (world.browser.received(`sftp-progress:${id}`));
  /** @param {number} id */
  const finals = (id) => events(id).filter((e) => e.done);

  /**
   * Selects exactly these rows of a pane.
   * @param {Locator} pane
   * @param {string[]} names
   */
  async function select(pane, names) {
    // Ctrl-clicks toggle: the rows selected now are let go first.
    const selected = await pane.locator("tr.sftp-row.selected .entry-name").allTextContents();
    for (const name of selected) await rowOf(pane, name).click({ modifiers: ["Control"] });
    for (const name of names) await rowOf(pane, name).click({ modifiers: ["Control"] });
    await eventually(
      world.page,
      async () => (await pane.locator("tr.sftp-row.selected").count()) === names.length,
      "the selection",
    );
  }

  /**
   * Waits until `count` more final events of a session have arrived than `before`.
   * @param {number} id
   * @param {number} before
   * @param {number} count
   */
  async function waitForFinals(id, before, count) {
    await eventually(
      world.page,
      () => Promise.resolve(finals(id).length >= before + count),
      `${count} final events`,
      60000,
    );
  }

  before(async () => {
    world = await startWorld({ servers: 0, passwordServers: 2, ownHome: true, sftpAtHome: true, appHome: true });
    [a, b] = world.sshds;
    home = /** @type {string} */ (world.home);
    skip = await skipReason(world.page, world.app, needed);
    if (skip) return;
    const unbuilt = unbuiltCommands(transferCommands);
    if (unbuilt.length) pending = `${unbuilt.join(", ")} not built yet`;

    const me = { uid: process.getuid?.() ?? 0, gid: process.getgid?.() ?? 0 };
    plantTree(
      home,
      [
        ["up-1.bin", 8 * MiB],
        ["up-2.bin", 8 * MiB],
        ["up-3.bin", 8 * MiB],
        ["a.txt", "local A"],
        ["b.txt", "local B"],
        ["copies", null],
      ],
      me,
    );
    plantTree(
      a.home,
      [
        ["down.txt", "from the server"],
        ["drag-me.txt", "dragged"],
        ["relay.bin", 3 * MiB],
        ["a.txt", "server A"],
        ["b.txt", "server B"],
        ["names", null],
        ["names/a\\b", "hostile"],
        ["names/one.txt", "1"],
        ["names/two.txt", "2"],
        ["dl", null],
        ["dl/x.txt", "x"],
        ["dl/y.txt", "y"],
        ["dl/sub", null],
        ["dl/sub/z.txt", "z"],
        ["fail", null],
        ["fail/a-big.bin", 32 * MiB],
        ["fail/b-locked.bin", "no", { mode: 0o600, rootOwned: true }],
        ["fail/c-big.bin", 32 * MiB],
      ],
      a.owner,
    );

    await seedHost(world, { name: "Alpha", sshd: a, password: a.password });
    await seedHost(world, { name: "Beta", sshd: b, password: b.password });
    const { page } = world;
    await newSftpTab(page);
    await pick(left(), "Alpha");
    await answerHostKey(page, true);
    await rowOf(left(), "down.txt").waitFor({ timeout: 20000 });
    idA = Number(world.browser.sent("sftp_home_dir").at(-1)?.args.sessionId);
    await rowOf(right(), "up-1.bin").waitFor();
  });
  after(async () => {
    await world?.stop();
  });

  test("local → remote by menu: one upload per file, in a row; both panes list again", async (t) => {
    if (skip) return t.skip(skip);
    if (pending) return t.skip(pending);
    const names = ["up-1.bin", "up-2.bin", "up-3.bin"];
    const uploads = sentArgs("sftp_upload").length;
    const remoteLists = sentArgs("sftp_list").length;
    const localLists = sentArgs("local_list_dir").length;
    const done = finals(idA).length;
    await select(right(), names);
    await rowAction(right(), "up-2.bin", "Copy to target directory");
    await eventually(world.page, () => Promise.resolve(sentArgs("sftp_upload").length === uploads + 3), "3 uploads");
    assert.deepEqual(
      sentArgs("sftp_upload").slice(uploads),
      names.map((n) => ({
        sessionId: idA,
        localPath: path.join(home, n),
        remotePath: path.join(a.home, n),
        isDir: false,
      })),
    );
    await waitForFinals(idA, done, 3);
    for (const n of names) assert.ok(await sameFile(path.join(home, n), path.join(a.home, n)), n);
    // The conflict check lists the destination once; the copy lists both panes after it.
    assert.ok(
      sentArgs("sftp_list")
        .slice(remoteLists)
        .filter((l) => l.path === a.home).length >= 2,
    );
    assert.ok(
      sentArgs("local_list_dir")
        .slice(localLists)
        .some((l) => l.path === home),
    );
    await waitForRows(left(), [
      "names",
      "dl",
      "fail",
      "down.txt",
      "drag-me.txt",
      "relay.bin",
      "a.txt",
      "b.txt",
      ...names,
    ]);
  });

  test("remote → local by menu gives a download", async (t) => {
    if (skip) return t.skip(skip);
    if (pending) return t.skip(pending);
    const downloads = sentArgs("sftp_download").length;
    await rowAction(left(), "down.txt", "Copy to target directory");
    await eventually(
      world.page,
      () => sameFile(path.join(a.home, "down.txt"), path.join(home, "down.txt")),
      "down.txt",
    );
    assert.deepEqual(sentArgs("sftp_download").slice(downloads), [
      {
        sessionId: idA,
        remotePath: path.join(a.home, "down.txt"),
        localPath: path.join(home, "down.txt"),
        isDir: false,
      },
    ]);
    await rowOf(right(), "down.txt").waitFor();
  });

  test("remote → remote relays under the source session's events", async (t) => {
    if (skip) return t.skip(skip);
    if (pending) return t.skip(pending);
    const { page } = world;
    await paneAction(right(), "Close");
    await pick(right(), "Beta");
    await answerHostKey(page, true);
    await waitForRows(right(), []);
    const idB = Number(world.browser.sent("sftp_home_dir").at(-1)?.args.sessionId);
    assert.notEqual(idB, idA);
    const relays = sentArgs("sftp_relay_copy").length;
    const seen = events(idA).length;
    await rowAction(left(), "relay.bin", "Copy to target directory");
    await eventually(page, () => sameFile(path.join(a.home, "relay.bin"), path.join(b.home, "relay.bin")), "the relay");
    assert.deepEqual(sentArgs("sftp_relay_copy").slice(relays), [
      {
        srcSessionId: idA,
        remotePath: path.join(a.home, "relay.bin"),
        dstSessionId: idB,
        dstPath: path.join(b.home, "relay.bin"),
        isDir: false,
      },
    ]);
    await waitForFinals(idA, finals(idA).length - 1, 1);
    const relayed = events(idA).slice(seen);
    assert.ok(relayed.length > 1 && relayed.every((e) => e.direction === "relay"), JSON.stringify(relayed.slice(0, 3)));
    assert.equal(events(idB).length, 0);
    await waitForRows(right(), ["relay.bin"]);

    // Back to the local disk.
    await paneAction(right(), "Close");
    await pick(right(), "Local");
    await rowOf(right(), "up-1.bin").waitFor();
  });

  test("conflicts: one name asks without Apply to all and overwrites; Skip for all sends nothing", async (t) => {
    if (skip) return t.skip(skip);
    if (pending) return t.skip(pending);
    const { page } = world;
    const dialog = shownPanel(page).locator(".modal.conflict-dialog");
    const uploads = sentArgs("sftp_upload").length;
    await rowAction(right(), "a.txt", "Copy to target directory");
    await dialog.waitFor();
    assert.equal(await dialog.locator("h3").textContent(), '"a.txt" already exists');
    assert.equal(
      await dialog.locator(".hint").textContent(),
      `The destination ${a.home} already contains entries with these names. Choose whether to overwrite or skip each one.`,
    );
    assert.equal(await dialog.locator(".conflict-all").count(), 0);
    assert.equal(await dialog.locator("select").inputValue(), "overwrite");
    await checkLayout(page, "transfer-conflict");
    await dialog.locator("button", { hasText: /^Copy$/ }).click();
    await eventually(
      page,
      () => Promise.resolve(fs.readFileSync(path.join(a.home, "a.txt"), "utf8") === "local A"),
      "a.txt",
    );
    assert.equal(sentArgs("sftp_upload").length, uploads + 1);

    await select(right(), ["a.txt", "b.txt"]);
    await rowAction(right(), "b.txt", "Copy to target directory");
    await dialog.waitFor();
    assert.equal(await dialog.locator("h3").textContent(), "2 items already exist");
    await dialog.locator(".conflict-all button", { hasText: /^Skip$/ }).click();
    const choices = dialog.locator("select");
    assert.deepEqual([await choices.nth(0).inputValue(), await choices.nth(1).inputValue()], ["skip", "skip"]);
    await dialog.locator("button", { hasText: /^Copy$/ }).click();
    await dialog.waitFor({ state: "detached" });
    await page.waitForTimeout(300);
    assert.equal(sentArgs("sftp_upload").length, uploads + 1);
    assert.equal(fs.readFileSync(path.join(a.home, "b.txt"), "utf8"), "server B");
  });

  test("a name a server lists is copied into the local folder only when plain", async (t) => {
    if (skip) return t.skip(skip);
    if (pending) return t.skip(pending);
    const downloads = sentArgs("sftp_download").length;
    await goTo(left(), path.join(a.home, "names"), ["a\\b", "one.txt", "two.txt"]);
    await paneAction(left(), "Select All");
    await rowAction(left(), "one.txt", "Copy to target directory");
    const error = left().locator(".pane-error");
    await error.waitFor();
    assert.equal(await error.textContent(), 'refused file name from server: "a\\\\b"');
    for (const n of ["one.txt", "two.txt"])
      await eventually(world.page, () => sameFile(path.join(a.home, "names", n), path.join(home, n)), n);
    assert.deepEqual(
      sentArgs("sftp_download")
        .slice(downloads)
        .map((d) => d.remotePath),
      [path.join(a.home, "names/one.txt"), path.join(a.home, "names/two.txt")],
    );
    assert.deepEqual(
      fs.readdirSync(home).filter((n) => n.includes("\\") || n === "b"),
      [],
    );
    await typePath(left(), a.home);
    await rowOf(left(), "down.txt").waitFor();
  });

  test("dragging rows onto the other pane copies them; a short move is a click; the same pane takes nothing", async (t) => {
    if (skip) return t.skip(skip);
    if (pending) return t.skip(pending);
    const { page } = world;
    const downloads = sentArgs("sftp_download").length;
    const row = await rowOf(left(), "drag-me.txt").boundingBox();
    const target = await right().boundingBox();
    assert.ok(row && target);
    const from = { x: row.x + 40, y: row.y + row.height / 2 };

    // 4 px and release: a click, which selects the row.
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 4, from.y, { steps: 2 });
    assert.equal(await page.evaluate(() => document.body.classList.contains("drag-active")), false);
    await page.mouse.up();
    await left().locator("tr.sftp-row.selected", { hasText: "drag-me.txt" }).waitFor();

    // Within the pane it began in: nothing.
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 30, from.y + 40, { steps: 4 });
    assert.equal(await page.evaluate(() => document.body.classList.contains("drag-active")), true);
    assert.equal(await shownPanel(page).locator(".sftp-pane.drop-target").count(), 0);
    await page.mouse.up();
    assert.equal(await page.evaluate(() => document.body.classList.contains("drag-active")), false);

    // Onto the other pane: highlighted while hovered, copied on release.
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 8, from.y + 2, { steps: 2 });
    await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2, { steps: 6 });
    assert.equal(await right().evaluate((el) => el.classList.contains("drop-target")), true);
    assert.equal(await page.locator(".drag-label").textContent(), "drag-me.txt");
    await page.mouse.up();
    assert.equal(await right().evaluate((el) => el.classList.contains("drop-target")), false);
    assert.equal(await page.locator(".drag-label").count(), 0);
    await eventually(
      page,
      () => sameFile(path.join(a.home, "drag-me.txt"), path.join(home, "drag-me.txt")),
      "the drop",
    );
    assert.deepEqual(
      sentArgs("sftp_download")
        .slice(downloads)
        .map((d) => d.remotePath),
      [path.join(a.home, "drag-me.txt")],
    );
  });

  test("Download: one file through the save dialog, several entries into a chosen folder, nothing when cancelled", async (t) => {
    if (skip) return t.skip(skip);
    if (pending) return t.skip(pending);
    const { page } = world;
    const saved = path.join(home, "copies", "saved.txt");
    await world.call("test_dialog_answers", { answers: [saved] });
    await select(left(), ["down.txt"]);
    await paneAction(left(), "Download");
    await eventually(page, () => sameFile(path.join(a.home, "down.txt"), saved), "saved.txt");
    assert.deepEqual(world.browser.sent("plugin:dialog|save").at(-1)?.args, { options: { defaultPath: "down.txt" } });

    const downloads = sentArgs("sftp_download").length;
    await paneAction(left(), "Download");
    await page.waitForTimeout(300);
    assert.equal(sentArgs("sftp_download").length, downloads);

    const into = path.join(home, "copies");
    await goTo(left(), path.join(a.home, "dl"), ["x.txt", "y.txt", "sub"]);
    await select(left(), ["x.txt", "y.txt", "sub"]);
    await world.call("test_dialog_answers", { answers: [into] });
    await paneAction(left(), "Download");
    // The three run at once: each is waited for.
    for (const rel of ["x.txt", "y.txt", "sub/z.txt"])
      await eventually(page, () => sameFile(path.join(a.home, "dl", rel), path.join(into, rel)), rel);
    assert.deepEqual(world.browser.sent("plugin:dialog|open").at(-1)?.args, {
      options: { directory: true, multiple: false, title: "Download to folder" },
    });
  });

  test("a failed transfer stays on screen while the others go on, until Dismiss", async (t) => {
    if (skip) return t.skip(skip);
    if (pending) return t.skip(pending);
    const { page } = world;
    // Sent in listing order: the unreadable file's failure comes while the big ones stream.
    const names = ["a-big.bin", "b-locked.bin", "c-big.bin"];
    await goTo(left(), path.join(a.home, "fail"), names);
    const into = path.join(home, "failing");
    fs.mkdirSync(into);
    const seen = events(idA).length;
    const done = finals(idA).length;
    await select(left(), names);
    await world.call("test_dialog_answers", { answers: [into] });
    await paneAction(left(), "Download");
    await waitForFinals(idA, done, 3);

    const these = events(idA).slice(seen);
    const failedAt = these.findIndex((e) => e.done && e.error !== null);
    assert.ok(failedAt >= 0, "a failed final event");
    assert.ok(
      these.slice(failedAt + 1).some((e) => !e.done),
      "progress events after the failure",
    );
    const failures = shownPanel(page).locator(".transfer-failure");
    assert.deepEqual(await failures.allTextContents(), [`transfer failed: ${these[failedAt].error}`]);
    assert.match(these[failedAt].error ?? "", /^sftp error: Permission denied/);
    for (const n of ["a-big.bin", "c-big.bin"])
      assert.ok(await sameFile(path.join(a.home, "fail", n), path.join(into, n)), n);

    await shownPanel(page)
      .locator(".transfer-failures button", { hasText: /^Dismiss$/ })
      .click();
    await failures.first().waitFor({ state: "detached" });
    await typePath(left(), a.home);
    await rowOf(left(), "down.txt").waitFor();
  });

  test("the progress line follows the latest event", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    const name = `sftp-progress:${idA}`;
    /** @param {Partial<Progress>} p */
    const emit = (p) =>
      world.call("test_emit", {
        event: name,
        payload: { direction: "download", transferred: 0, total: 0, done: false, error: null, ...p },
      });
    const line = shownPanel(page).locator(".transfer-line");
    const fill = () => line.locator(".transfer-fill").evaluate((el) => /** @type {HTMLElement} */ (el).style.width);

    await emit({ transferred: 1536, total: 3072 });
    await line.locator(".transfer-text", { hasText: "download 1.5 K / 3.0 K (50%)" }).waitFor();
    assert.equal(await fill(), "50%");
    await emit({ transferred: 1536, total: 0 });
    await line.locator(".transfer-text", { hasText: /^download 1\.5 K$/ }).waitFor();
    assert.equal(await fill(), "100%");
    await emit({ done: true });
    await line.waitFor({ state: "detached" });

    // Two failures under a running transfer, for the record.
    await emit({ done: true, error: "io error: No space left on device (os error 28)" });
    await emit({ done: true, error: "sftp error: Permission denied: Permission denied" });
    await emit({ transferred: 3 * MiB, total: 8 * MiB });
    await line.waitFor();
    const failures = shownPanel(page).locator(".transfer-failure");
    assert.deepEqual(await failures.allTextContents(), [
      "transfer failed: io error: No space left on device (os error 28)",
      "transfer failed: sftp error: Permission denied: Permission denied",
    ]);
    await checkLayout(page, "transfer-progress-failures");
    await emit({ done: true });
    await shownPanel(page)
      .locator(".transfer-failures button", { hasText: /^Dismiss$/ })
      .click();
    await failures.first().waitFor({ state: "detached" });
  });

  test("local → local copies with local_copy and shows no progress", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    await paneAction(left(), "Close");
    await pick(left(), "Local");
    await rowOf(left(), "up-1.bin").waitFor();
    await typePath(right(), path.join(home, "copies"));
    await eventually(world.page, async () => (await crumbs(right())).at(-1) === "copies", "the copies folder");
    await right().locator(".sftp-empty", { hasText: "loading…" }).waitFor({ state: "detached" });
    const copies = sentArgs("local_copy").length;
    await rowAction(left(), "up-1.bin", "Copy to target directory");
    await rowOf(right(), "up-1.bin").waitFor();
    assert.deepEqual(sentArgs("local_copy").slice(copies), [
      { from: path.join(home, "up-1.bin"), to: path.join(home, "copies", "up-1.bin") },
    ]);
    assert.ok(await sameFile(path.join(home, "up-1.bin"), path.join(home, "copies", "up-1.bin")));
    assert.equal(await shownPanel(page).locator(".transfer-status").count(), 0);
  });
});
