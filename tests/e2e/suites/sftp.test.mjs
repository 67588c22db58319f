// The SFTP view against a real sshd: two panes of a tab, the local home of the
// app's own HOME and a folder of fixtures under the test user's home.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { startApp } from "../lib/app.mjs";
import { openBrowser } from "../lib/browser.mjs";
import { skipReason } from "../lib/fixture.mjs";
import { generateKey, seedHost } from "../lib/hosts.mjs";
import { answerHostKey, appCall, eventually, openPage } from "../lib/page.mjs";
import { startSshd } from "../lib/rig.mjs";
import {
  connectionsTo,
  crumbs,
  goTo,
  newSftpTab,
  paneAction,
  pick,
  rowNames,
  rowAction,
  rowOf,
  sftpPane,
  shownPanel,
  shownRowCount,
  testUser,
  typePath,
  waitForRows,
  writeTree,
} from "../lib/sftp.mjs";
import { checkLayout } from "../lib/layout.mjs";

const needed = [
  "ssh_connect_sftp_host",
  "ssh_disconnect",
  "sftp_list",
  "sftp_home_dir",
  "sftp_stat",
  "sftp_mkdir",
  "sftp_rename",
  "sftp_chmod",
  "local_list_dir",
  "local_home_dir",
  "local_chmod",
  "vault_save_host",
  "keys_generate",
  "test_clipboard",
  "test_opened",
  "test_emit",
];
const passphrase = "pp-sftp-e2e";
const bigCount = 5000;

describe("SFTP view", () => {
  /** @type {Awaited<ReturnType<typeof testUser>>} */
  let user;
  /** @type {import("../lib/rig.mjs").Sshd} */
  let sshd;
  /** @type {import("../lib/rig.mjs").Sshd} an instance whose host key is trusted late */
  let late;
  /** @type {Awaited<ReturnType<typeof startApp>>} */
  let app;
  /** @type {Awaited<ReturnType<typeof openBrowser>>} */
  let browser;
  /** @type {import("../lib/page.mjs").Page} */
  let page;
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-e2e-home-"));
  let remote = "";
  let skip = "";
  let removeAllMissing = "";
  /** @type {(cmd: string, args?: Record<string, unknown>) => Promise<unknown>} */
  const call = (cmd, args = {}) => appCall(page, app, cmd, args);
  const left = () => sftpPane(page, "left");
  const right = () => sftpPane(page, "right");
  const tabTitle = () => page.locator(".sftp-tab.selected .tab-title").textContent();
  const rootNames = ["logs", "empty", "big", "dir-b", ".hidden", "small.txt", "large.bin", "mid.log", "doomed"];

  before(async () => {
    user = await testUser();
    sshd = await startSshd();
    late = await startSshd();
    writeTree(home, { "notes.txt": "local notes\n", ".env": "KEY=1\n", "docs/": null }, null);
    remote = path.join(user.home, `e2e-sftp-${process.pid}`);
    fs.rmSync(remote, { recursive: true, force: true });
    /** @type {Record<string, string | number | null>} */
    const tree = {
      "logs/app.log": "line one\nline two\n",
      "logs/old.log": "old\n",
      "empty/": null,
      ".hidden": "secret-ish\n",
      "small.txt": "s\n",
      "large.bin": 300000,
      "mid.log": 4096,
      "dir-b/": null,
      "doomed/": null,
    };
    for (let i = 0; i < 7; i++) tree[`doomed/victim-${i}${i === 0 ? "/inside.txt" : ".txt"}`] = "x";
    for (let i = 0; i < bigCount; i++) tree[`big/f${String(i).padStart(4, "0")}.dat`] = i % 97;
    writeTree(remote, tree, user);
    // A folder of root's that the test user cannot empty.
    writeTree(path.join(remote, "doomed", "rootdir"), { "kept.txt": "root's" }, null);

    app = await startApp({ home });
    browser = await openBrowser();
    page = browser.page;
    await openPage(page, app);
    skip = await skipReason(page, app, needed);
    if (!skip) {
      await seedHost({ call }, { name: "rig", sshd, password: sshd.password });
      const key = await generateKey({ call }, sshd, "locked-key", passphrase);
      await seedHost({ call }, { name: "locked", sshd, auth: { type: "key", keyId: key.id } });
      await seedHost({ call }, { name: "late", sshd: late, password: late.password });
    }
    removeAllMissing = await skipReason(page, app, ["sftp_remove_all"]);
  });
  after(async () => {
    await browser?.close().catch(() => {});
    await app?.stop();
    await sshd?.stop();
    await late?.stop();
    fs.rmSync(home, { recursive: true, force: true });
    if (remote) fs.rmSync(remote, { recursive: true, force: true });
  });

  test("a new tab: the picker beside the local home; a host lists its home; the path bar moves about", async (t) => {
    if (skip) return t.skip(skip);
    await newSftpTab(page);
    await left().locator(".host-picker h3", { hasText: "Select Host" }).waitFor();
    await waitForRows(right(), ["docs", "notes.txt"]);
    assert.deepEqual(await crumbs(right()), ["/", ...home.split("/").filter(Boolean)]);
    assert.equal(await tabTitle(), "Local");

    await pick(left(), "rig");
    await answerHostKey(page, true);
    await eventually(page, async () => (await crumbs(left())).join("/") === `//${user.home.slice(1)}`, "remote home");
    assert.equal(await tabTitle(), "rig ↔ Local");

    const visible = rootNames.filter((n) => !n.startsWith("."));
    await goTo(left(), remote, visible);
    await rowOf(left(), "logs").dblclick();
    await waitForRows(left(), ["app.log", "old.log"]);
    await left().locator("button[title=Back]").click();
    await waitForRows(left(), visible);
    await left().locator("button[title=Forward]").click();
    await waitForRows(left(), ["app.log", "old.log"]);
    await left()
      .locator(".crumb", { hasText: path.basename(remote) })
      .click();
    await waitForRows(left(), visible);
    const listed = browser.sent("sftp_list").length;
    await left().locator("button[title=Refresh]").click();
    await eventually(page, () => Promise.resolve(browser.sent("sftp_list").length > listed), "a listing on Refresh");
    assert.deepEqual(browser.sent("sftp_list").at(-1)?.args.path, remote);

    await typePath(left(), "logs");
    await waitForRows(left(), ["app.log", "old.log"]);
    await left().locator("button[title=Back]").click();
    await waitForRows(left(), visible);

    await typePath(left(), "no-such-folder");
    const error = left().locator(".pane-error");
    await error.waitFor();
    assert.match((await error.textContent()) ?? "", /^sftp error: No such file/);
    assert.equal(await left().locator(".path-form input").inputValue(), "no-such-folder");
    await left().locator(".path-form input").press("Escape");
    await checkLayout(page, "sftp-tab");
  });

  test("listing: sorting keeps folders first, hidden files and the filter, empty folders, 5,000 entries", async (t) => {
    if (skip) return t.skip(skip);
    const pane = left();
    await pane.locator("th", { hasText: "Size" }).click();
    await pane.locator("th", { hasText: "Size" }).click();
    assert.equal(await pane.locator("th .sort-mark").textContent(), " ▼");
    assert.deepEqual(await rowNames(pane), [
      "big",
      "dir-b",
      "doomed",
      "empty",
      "logs",
      "large.bin",
      "mid.log",
      "small.txt",
    ]);

    await paneAction(pane, "Show Hidden Files");
    await eventually(page, async () => (await rowNames(pane)).includes(".hidden"), "the dot-file");
    await pane.locator(".pane-filter").fill("LO");
    await waitForRows(pane, ["logs", "mid.log"]);
    await rowOf(pane, "logs").dblclick();
    await waitForRows(pane, ["app.log", "old.log"]);
    assert.equal(await pane.locator(".pane-filter").inputValue(), "LO");
    await pane.locator(".pane-filter").fill("");
    await pane.locator("button[title=Back]").click();
    await rowOf(pane, "empty").dblclick();
    await waitForRows(pane, []);
    await pane.locator("button[title=Back]").click();
    await paneAction(pane, "Show Hidden Files");

    /**
     * Runs a step and waits until the check holds, within a second.
     * @param {string} what
     * @param {() => Promise<unknown>} step
     * @param {() => Promise<boolean>} check
     */
    const within1s = async (what, step, check) => {
      await step();
      await eventually(page, check, what, 1000);
    };
    // Only the rows in sight are drawn: the list tells how many it has.
    const rows = pane.locator("tr.sftp-row");
    const shown = () => shownRowCount(pane);
    await rowOf(pane, "big").dblclick();
    await eventually(page, async () => (await shown()) === bigCount, "5,000 rows", 10000);
    assert.ok((await rows.count()) < 200, `${await rows.count()} rows drawn`);
    for (const column of ["Name", "Date Modified", "Size", "Kind", "Size"]) {
      await within1s(
        `sorting by ${column}`,
        () => pane.locator("th", { hasText: column }).click(),
        async () => (await pane.locator("th .sort-mark").count()) === 1 && (await shown()) === bigCount,
      );
    }
    const firstBySize = await rows.first().locator(".entry-name").textContent();
    assert.match(firstBySize ?? "", /^f\d{4}\.dat$/);
    await within1s(
      "the filter",
      () => pane.locator(".pane-filter").fill("f49"),
      async () => (await shown()) === 100,
    );
    await pane.locator(".pane-filter").fill("");
    await eventually(page, async () => (await shown()) === bigCount, "all rows again");
    // The menus of a long list: the Actions drop-down, and a row's menu opened on the lowest row in sight.
    await pane.locator(".pane-actions > button").click();
    await checkLayout(page, "sftp-actions-menu");
    await pane.locator(".pane-actions > button").click();
    const list = await pane.locator(".sftp-list").boundingBox();
    if (!list) throw new Error("no list");
    await page.mouse.click(list.x + 60, list.y + list.height - 8, { button: "right" });
    await pane.locator(".context-menu.pane-menu").waitFor();
    await checkLayout(page, "sftp-row-menu");
    await pane.locator(".pane-header").click({ position: { x: 2, y: 2 } });
    const selected = pane.locator("tr.sftp-row.selected");
    /** Every drawn row is selected, and the delete dialog counts them all. */
    const allSelected = async () => {
      const drawn = await rows.count();
      if (drawn === 0 || (await selected.count()) !== drawn) return false;
      await paneAction(pane, "Delete");
      const heading = await page.locator(".modal h3").textContent();
      await page.locator(".modal button", { hasText: "Cancel" }).click();
      return heading === `Delete ${bigCount} item(s)?`;
    };
    await paneAction(pane, "Select All");
    await eventually(page, allSelected, "Select All", 5000);
    const listed = browser.sent("sftp_list").length;
    await pane.locator("button[title=Refresh]").click();
    await eventually(
      page,
      async () => browser.sent("sftp_list").length > listed && (await allSelected()),
      "Refresh keeping the selection",
      5000,
    );
    await pane.locator("button[title=Back]").click();
    await waitForRows(
      pane,
      rootNames.filter((n) => !n.startsWith(".")),
    );
  });

  test("Ctrl+A in a pane selects every shown row and none of the page's text", async (t) => {
    if (skip) return t.skip(skip);
    const pane = left();
    const rows = pane.locator("tr.sftp-row");
    await rowOf(pane, "big").dblclick();
    await eventually(page, async () => (await shownRowCount(pane)) === bigCount, "5,000 rows", 10000);
    await pane.locator(".pane-filter").fill("f49");
    await eventually(page, async () => (await shownRowCount(pane)) === 100, "the filtered rows");
    const pageText = () => page.evaluate(() => getSelection()?.toString() ?? "");
    /** Every shown row is selected (the delete dialog counts them) and nothing of the page. */
    const shownAllSelected = async () => {
      const drawn = await rows.count();
      if (drawn === 0 || (await pane.locator("tr.sftp-row.selected").count()) !== drawn) return false;
      await paneAction(pane, "Delete");
      const heading = await page.locator(".modal h3").textContent();
      await page.locator(".modal button", { hasText: "Cancel" }).click();
      return heading === "Delete 100 item(s)?" && (await pageText()) === "";
    };

    // From the list, after a click on a row.
    await rows.first().click();
    await page.keyboard.press("Control+A");
    await eventually(page, shownAllSelected, "Ctrl+A in the list");
    // From a plain part of the pane, which takes the focus the press would have left on the body.
    await rows.first().click();
    await pane.locator(".pane-header").click({ position: { x: 2, y: 2 } });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-sftp-pane")), "left");
    await page.keyboard.press("Control+A");
    await eventually(page, shownAllSelected, "Ctrl+A on the pane");
    // In the delete dialog, which counted the selection it acts on, it selects no row.
    await rows.first().click();
    await paneAction(pane, "Delete");
    await page.locator(".modal", { hasText: "Delete 1 item(s)?" }).waitFor();
    await page.keyboard.press("Control+A");
    await page.locator(".modal button", { hasText: "Cancel" }).click();
    assert.equal(await pane.locator("tr.sftp-row.selected").count(), 1);
    // In the filter it selects the filter's text alone.
    await pane.locator(".pane-filter").focus();
    await page.keyboard.press("Control+A");
    const filter = await pane
      .locator(".pane-filter")
      .evaluate((el) => el instanceof HTMLInputElement && [el.selectionStart, el.selectionEnd]);
    assert.deepEqual(filter, [0, 3]);
    assert.equal(await pane.locator("tr.sftp-row.selected").count(), 1);

    await pane.locator(".pane-filter").fill("");
    await pane.locator("button[title=Back]").click();
    await waitForRows(
      pane,
      rootNames.filter((n) => !n.startsWith(".")),
    );
  });

  test("changes: new folder, rename, a refused name, delete, permissions", async (t) => {
    if (skip) return t.skip(skip);
    const pane = left();
    const form = pane.locator(".inline-form");
    await paneAction(pane, "New Folder");
    assert.equal(await form.locator("label").textContent(), "new folder name:");
    await form.locator("input").fill("made");
    await form.locator("input").press("Enter");
    await form.waitFor({ state: "detached" });
    await rowOf(pane, "made").waitFor();
    assert.ok(fs.statSync(path.join(remote, "made")).isDirectory());

    await rowOf(pane, "made").click();
    await paneAction(pane, "Rename");
    assert.equal(await form.locator("label").textContent(), "rename made to:");
    assert.equal(await form.locator("input").inputValue(), "made");
    await form.locator("input").fill("renamed");
    await form.locator("button", { hasText: "OK" }).click();
    await rowOf(pane, "renamed").waitFor();

    await paneAction(pane, "New Folder");
    await form.locator("input").fill("logs");
    await form.locator("input").press("Enter");
    await pane.locator(".pane-error").waitFor();
    assert.match((await pane.locator(".pane-error").textContent()) ?? "", /^sftp error: /);
    assert.equal(await form.locator("input").inputValue(), "logs");
    await form.locator("button", { hasText: "Cancel" }).click();

    // Permissions
    await rowOf(pane, "small.txt").click();
    await paneAction(pane, "Edit Permissions");
    const dialog = page.locator(".permissions-modal");
    assert.equal(await dialog.locator("h3").textContent(), "Edit permissions");
    assert.equal(await dialog.locator(".hint").textContent(), "small.txt");
    // A refusal shows in the pane's error line and in the dialog, which stays for another try.
    const dialogError = () => dialog.locator(".connect-error").allTextContents();
    for (const bad of ["8", "10000"]) {
      await dialog.locator("input").fill(bad);
      await dialog.locator("input").press("Enter");
      await eventually(
        page,
        async () => (await dialogError()).join() === `invalid octal mode: ${bad}`,
        `the refusal of ${bad}`,
      );
      assert.equal(await dialog.count(), 1);
      assert.equal(await pane.locator(".pane-error").textContent(), `invalid octal mode: ${bad}`);
    }
    await checkLayout(page, "sftp-permissions");
    await dialog.locator("input").fill("755");
    await dialog.locator("button", { hasText: "Apply" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(fs.statSync(path.join(remote, "small.txt")).mode & 0o7777, 0o755);
    assert.deepEqual(browser.sent("sftp_chmod").at(-1)?.args, {
      sessionId: browser.sent("sftp_chmod").at(-1)?.args.sessionId,
      path: `${remote}/small.txt`,
      mode: 493,
    });

    // A local file's mode is set; a link is refused rather than followed, in the dialog and the error line.
    const notes = path.join(home, "notes.txt");
    fs.symlinkSync("notes.txt", path.join(home, "to-notes"));
    await right().locator("button[title=Refresh]").click();
    await rowOf(right(), "to-notes ⇢").click();
    await paneAction(right(), "Edit Permissions");
    await dialog.locator("input").fill("777");
    await dialog.locator("input").press("Enter");
    await eventually(
      page,
      async () => (await dialogError()).join() === `not following a symbolic link: ${home}/to-notes`,
      "the link's refusal",
    );
    assert.equal(await right().locator(".pane-error").textContent(), `not following a symbolic link: ${home}/to-notes`);
    await dialog.locator("button", { hasText: "Cancel" }).click();
    fs.rmSync(path.join(home, "to-notes"));
    await right().locator("button[title=Refresh]").click();
    assert.equal(fs.statSync(notes).mode & 0o777, 0o644);
    await rowOf(right(), "notes.txt").click();
    await paneAction(right(), "Edit Permissions");
    await dialog.locator("input").fill("600");
    await dialog.locator("input").press("Enter");
    await dialog.waitFor({ state: "detached" });
    assert.equal(fs.statSync(notes).mode & 0o777, 0o600);
    assert.deepEqual(browser.sent("local_chmod").at(-1)?.args, { path: notes, mode: 0o600 });

    if (removeAllMissing) return t.skip(removeAllMissing);
    await rowOf(pane, "doomed").dblclick();
    const doomed = ["rootdir", ...Array.from({ length: 7 }, (_, i) => `victim-${i}${i === 0 ? "" : ".txt"}`)];
    await waitForRows(pane, doomed);
    await pane.locator(".pane-filter").fill("victim-0");
    await paneAction(pane, "Select All");
    await pane.locator(".pane-filter").fill("");
    await rowOf(pane, "rootdir").click({ modifiers: ["Control"] });
    for (const n of [1, 2, 3, 4, 5]) await rowOf(pane, `victim-${n}.txt`).click({ modifiers: ["Control"] });
    await paneAction(pane, "Delete");
    const confirm = page.locator(".modal", { hasText: "Delete 7 item(s)?" });
    await confirm.waitFor();
    await checkLayout(page, "sftp-delete");
    assert.equal(
      await confirm.locator(".hint").textContent(),
      "rootdir, victim-0, victim-1.txt, victim-2.txt, victim-3.txt and 2 more. Folders are deleted recursively.",
    );
    await confirm.locator("button", { hasText: "Delete" }).click();
    await waitForRows(pane, ["rootdir", "victim-6.txt"]);
    assert.match((await pane.locator(".pane-error").textContent()) ?? "", /^sftp error: Permission denied/);
    await pane.locator("button[title=Back]").click();
  });

  test("names that look alike, local and remote: each drawn apart from its decoy, in crumbs and dialogs too, and acted on exactly", async (t) => {
    if (skip) return t.skip(skip);
    // Each name beside the decoy it would pass for, and how it is drawn: a right-to-left
    // override, a line break, and a byte that is not UTF-8 beside a real U+FFFD.
    const byte = (/** @type {string} */ dir) =>
      Buffer.concat([Buffer.from(`${dir}/x`), Buffer.from([0xff]), Buffer.from(".txt")]);
    const pairs = [
      {
        file: (/** @type {string} */ dir) => path.join(dir, "\u202etxt.exe"),
        drawn: "\\u202Etxt.exe",
        decoy: "exe.txt",
      },
      {
        file: (/** @type {string} */ dir) => path.join(dir, "two\nlines.txt"),
        drawn: "two\\nlines.txt",
        decoy: "two lines.txt",
      },
      { file: byte, drawn: "x\\xFF.txt", decoy: "x\ufffd.txt" },
    ];
    const sides = [
      { pane: right(), top: home, owner: null, removal: "local_remove", back: ["alike", "docs", "notes.txt"] },
      { pane: left(), top: remote, owner: user, removal: "sftp_remove_all", back: null },
    ];
    for (const { pane, top, owner, removal, back } of sides) {
      const dir = path.join(top, "alike");
      writeTree(dir, { "in\u2067side\u2069/": null }, owner);
      for (const { file, decoy } of pairs) {
        for (const [at, content] of [
          [file(dir), "look-alike"],
          [path.join(dir, decoy), "decoy"],
        ]) {
          fs.writeFileSync(at, content);
          if (owner) fs.chownSync(at, owner.uid, owner.gid);
        }
      }
      await goTo(pane, dir, ["in\\u2067side\\u2069", ...pairs.flatMap((p) => [p.drawn, p.decoy])]);

      // What is drawn tells each from its decoy; the escapes have a style of their own, and
      // each name is isolated from what stands beside it.
      for (const { drawn, decoy } of pairs) {
        const shown = rowOf(pane, drawn).locator(".entry-name");
        const text = await shown.innerText();
        assert.equal(text, drawn);
        assert.notEqual(text, await rowOf(pane, decoy).locator(".entry-name").innerText());
        assert.equal(await shown.getAttribute("title"), drawn);
        const colours = await shown.evaluate((el) => {
          const escape = el.querySelector(".name-escape");
          return escape && [getComputedStyle(escape).color, getComputedStyle(el).color];
        });
        assert.ok(
          colours && colours[0] !== colours[1],
          `the escape in ${drawn} stands apart: ${JSON.stringify(colours)}`,
        );
        assert.equal(await shown.locator("bdi").count(), 1);
      }

      // The override's file is deleted, and the dialog quotes its name the same way.
      await rowOf(pane, "\\u202Etxt.exe").click();
      await paneAction(pane, "Delete");
      const confirm = page.locator(".modal", { hasText: "Delete 1 item(s)?" });
      assert.equal(await confirm.locator(".hint").innerText(), "\\u202Etxt.exe. Folders are deleted recursively.");
      assert.equal(await confirm.locator(".hint .name-escape").textContent(), "\\u202E");
      await confirm.locator("button", { hasText: "Delete" }).click();
      await rowOf(pane, "\\u202Etxt.exe").waitFor({ state: "detached" });
      assert.equal(String(browser.sent(removal).at(-1)?.args.path), path.join(dir, "\u202etxt.exe"));
      assert.ok(!fs.existsSync(pairs[0].file(dir)) && fs.existsSync(path.join(dir, "exe.txt")));

      // The byte's file is renamed, named in the form as drawn; U+FFFD's stays.
      await rowOf(pane, "x\\xFF.txt").click();
      await paneAction(pane, "Rename");
      const form = pane.locator(".inline-form");
      assert.equal(await form.locator("label").innerText(), "rename x\\xFF.txt to:");
      await form.locator("input").fill("kept.txt");
      await form.locator("input").press("Enter");
      await rowOf(pane, "kept.txt").waitFor();
      assert.equal(fs.readFileSync(path.join(dir, "kept.txt"), "utf8"), "look-alike");
      assert.equal(fs.readFileSync(path.join(dir, "x\ufffd.txt"), "utf8"), "decoy");
      assert.ok(!fs.existsSync(byte(dir)));

      await checkLayout(page, "sftp-look-alike");

      // A folder's name in the crumbs.
      await rowOf(pane, "in\\u2067side\\u2069").dblclick();
      await waitForRows(pane, []);
      assert.equal((await crumbs(pane)).at(-1), "in\\u2067side\\u2069");

      // The remote folder goes again: the later tests list its parent.
      if (!back) fs.rmSync(dir, { recursive: true, force: true });
      await goTo(pane, top, back ?? fs.readdirSync(top).filter((n) => !n.startsWith(".")));
    }
  });

  test("Copy Path fills the clipboard; Open hands a local file to the opener", async (t) => {
    if (skip) return t.skip(skip);
    await rowAction(left(), "mid.log", "Copy Path");
    await eventually(page, async () => (await call("test_clipboard", {})) === `${remote}/mid.log`, "the clipboard");
    await rowAction(right(), "notes.txt", "Open");
    await eventually(
      page,
      async () => /** @type {string[]} */ (await call("test_opened")).includes(path.join(home, "notes.txt")),
      "the opened path",
    );
  });

  test("pane sessions: back to the same session, a key's passphrase, all closed with the tab", async (t) => {
    if (skip) return t.skip(skip);
    const connects = browser.sent("ssh_connect_sftp_host").length;
    await left().locator("button[title='Change host']").click();
    await left().locator(".host-picker").waitFor();
    await left().locator(".host-picker button[title=Back]").click();
    await eventually(page, async () => (await crumbs(left())).length > 1, "the remote pane again");
    assert.equal(browser.sent("ssh_connect_sftp_host").length, connects, "no second connect");

    await paneAction(right(), "Close");
    await pick(right(), "locked");
    const dialog = page.locator(".modal", { hasText: "Key passphrase" });
    await dialog.locator("input[type=password]").fill("wrong");
    await dialog.locator("input[type=password]").press("Enter");
    const failure = right().locator(".host-picker .connect-error");
    await failure.waitFor({ timeout: 20000 });
    assert.match((await failure.textContent()) ?? "", /^key error: /);
    await pick(right(), "locked");
    await dialog.locator("input[type=password]").fill(passphrase);
    await dialog.locator("input[type=password]").press("Enter");
    await right().locator(".pane-header").waitFor({ timeout: 20000 });
    assert.equal(await tabTitle(), "rig ↔ locked");

    const opened = browser.sent("ssh_connect_sftp_host").length;
    assert.ok(opened >= 2);
    const before = browser.sent("ssh_disconnect").length;
    await page.locator(".sftp-tab.selected button[title=Close]").click();
    await eventually(
      page,
      () => Promise.resolve(browser.sent("ssh_disconnect").length - before === 2),
      "two disconnects",
    );
    await eventually(page, async () => (await connectionsTo(sshd.port)) === 0, "no connection left to the rig");
  });

  test("a connect that answers after its tab closed is disconnected at once", async (t) => {
    if (skip) return t.skip(skip);
    await newSftpTab(page);
    await pick(left(), "late");
    await page.locator(".hostkey-modal").waitFor();
    // The prompt covers the page; the tab's close button is pressed beneath it.
    await page.locator(".sftp-tab.selected button[title=Close]").dispatchEvent("click");
    const before = browser.sent("ssh_disconnect").length;
    await answerHostKey(page, true);
    await eventually(
      page,
      () => Promise.resolve(browser.sent("ssh_disconnect").length > before),
      "the late disconnect",
      20000,
    );
    await eventually(page, async () => (await connectionsTo(late.port)) === 0, "no connection left to it");
  });

  test("a file opened from elsewhere: the SFTP view connects, lists its folder and opens the viewer", async (t) => {
    if (skip) return t.skip(skip);
    await page.click("button[title=Home]");
    await call("test_emit", {
      event: "push://opened",
      payload: { kind: "sftp", host: "RIG", path: `${remote}/logs/app.log` },
    });
    const viewer = page.locator(".viewer-modal");
    await viewer.waitFor({ timeout: 20000 });
    assert.equal(await viewer.locator(".viewer-title").textContent(), "app.log");
    await waitForRows(right(), ["app.log", "old.log"]);
    await page.keyboard.press("Escape");
    await viewer.waitFor({ state: "detached" });

    await call("test_emit", { event: "push://opened", payload: { kind: "sftp", host: "nosuch", path: "/x" } });
    await shownPanel(page).locator(".sftp-panel-error", { hasText: "host 'nosuch' not found" }).waitFor();
  });
});
