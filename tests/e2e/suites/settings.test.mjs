// The Settings view's "Terminal" page against a real shell, restart included
// (on the same port, profile and data folder, as the restore suite does), and
// a page whose local storage throws.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { launchApp, targetOf } from "../lib/fixture.mjs";
import { parseJson } from "../lib/json.mjs";
import { repoRoot } from "../lib/paths.mjs";
import {
  answerHostKey,
  eventually,
  openPage,
  quickConnect,
  runCommand,
  screenText,
  selectedSessionId,
  waitForScreen,
} from "../lib/page.mjs";
import { hasClass, panelTab, showSession, showTerminalSettings, stored, topButton } from "../lib/panel.mjs";
import { startEmptyPasswordSshd } from "../lib/rig.mjs";
import { showView } from "../lib/views.mjs";
import { checkLayout } from "../lib/layout.mjs";

/** @typedef {import("../lib/page.mjs").Page} Page */

/**
 * The on-screen keys enabled when nothing is stored: the page's own list.
 * @type {string[]}
 */
const defaultKeys = parseJson(
  fs.readFileSync(path.join(repoRoot, "apps/desktop/web/src/store/onScreenKeyDefaults.json"), "utf8"),
);

/** Replaces local storage with one whose every call throws. */
function throwingStorage() {
  const refuse = () => {
    throw new DOMException("storage refused", "SecurityError");
  };
  const broken = {
    getItem: refuse,
    setItem: refuse,
    removeItem: refuse,
    clear: refuse,
    key: refuse,
    get length() {
      return refuse();
    },
  };
  Object.defineProperty(window, "localStorage", { configurable: true, get: () => broken });
}

/**
 * The first row of the shown terminal.
 * @param {Page} page
 */
const firstRow = async (page) => (await screenText(page)).split("\n")[0];

/**
 * Turns the wheel over the shown terminal and answers whether less moved.
 * @param {Page} page
 */
async function wheelMovesLess(page) {
  await runCommand(page, "seq 1 500 | less");
  await eventually(page, async () => (await firstRow(page)) === "1", "less on the first line");
  const box = await page.locator(".pane").filter({ visible: true }).locator(".xterm-screen").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, 300);
  const moved = await eventually(page, async () => (await firstRow(page)) !== "1", "less to move", 1500).then(
    () => true,
    () => false,
  );
  await page.keyboard.press("q");
  await waitForScreen(page, (text) => !text.includes("(END)") && /\$$/.test(text.trimEnd()));
  return moved;
}

describe("settings", () => {
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-e2e-data-"));
  const profileDir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-e2e-profile-"));
  /** @type {import("../lib/rig.mjs").Sshd} */
  let sshd;
  /** @type {Awaited<ReturnType<typeof launchApp>>["app"]} */
  let app;
  /** @type {Awaited<ReturnType<typeof launchApp>>["browser"]} */
  let browser;
  /** @type {Page} */
  let page;

  /** @param {number} [port] the earlier run's, to restart on it */
  async function launch(port) {
    ({ app, browser, page } = await launchApp({ dataHome, profileDir, port }));
  }

  before(async () => {
    sshd = await startEmptyPasswordSshd();
    await launch();
  });
  after(async () => {
    await browser?.close().catch(() => {});
    await app?.stop();
    await sshd?.stop();
    fs.rmSync(dataHome, { recursive: true, force: true });
    fs.rmSync(profileDir, { recursive: true, force: true });
  });

  test("the Terminal page has its four cards; Account is selected at each opening", async () => {
    await showView(page, "Settings");
    const entries = page.locator(".settings-nav button");
    assert.deepEqual(await entries.allTextContents(), ["Account", "Terminal"]);
    assert.equal(await hasClass(entries.nth(0), "active"), true);
    await page.locator(".settings-page .account-page").waitFor();

    await showTerminalSettings(page);
    assert.equal(await hasClass(entries.nth(1), "active"), true);
    assert.deepEqual(await page.locator(".settings-cards > .account-section h3").allTextContents(), [
      "Font",
      "Startup",
      "Mouse wheel in fullscreen apps",
      "Shortcut keys (iOS)",
    ]);
    assert.equal(await page.locator(".settings-cards select.font-select").count(), 4);
    assert.deepEqual(await page.locator(".account-section .hint").allTextContents(), [
      "Reopens the tabs and workspaces from last time and reconnects them. Hosts whose key needs a passphrase wait for a manual reconnect instead of prompting at startup.",
      'Fullscreen apps without mouse support have no scrollback. By default the wheel is sent as arrow keys, which some TUIs interpret as input history — choose "Ignore" to disable that.',
      "iOS only. The floating cluster overlays the terminal as semi- transparent circles — drag it by its ⠿ handle, collapse it into a ⌘ ball with –.",
      "Custom content is sent literally, except the two characters \\e which send Esc. Sequences are sent as-is; the Ctrl/Alt latches only modify software-keyboard input.",
    ]);
    assert.deepEqual(await page.locator(".key-group-label").allTextContents(), ["Keys", "Control", "Word movement"]);
    await checkLayout(page, "settings-terminal");

    await showView(page, "Hosts");
    await showView(page, "Settings");
    assert.equal(await hasClass(entries.nth(0), "active"), true);
  });

  test("the key toggles change corvane.kbdKeys", async () => {
    await showTerminalSettings(page);
    const ctrlR = page.locator('.key-toggle[data-key="ctrl-r"]');
    assert.equal(await hasClass(ctrlR, "on"), false);
    await ctrlR.click();
    assert.equal(await hasClass(ctrlR, "on"), true);
    assert.deepEqual(parseJson((await stored(page, "corvane.kbdKeys")) ?? ""), [...defaultKeys, "ctrl-r"]);
    await page.locator('.key-toggle[data-key="esc"]').click();
    assert.deepEqual(parseJson((await stored(page, "corvane.kbdKeys")) ?? ""), [...defaultKeys.slice(1), "ctrl-r"]);
  });

  test("a custom key is encoded, shown, stored and removed", async () => {
    const form = page.locator(".custom-key-form");
    const add = form.locator("button", { hasText: "Add custom key" });
    const label = form.getByPlaceholder("Label", { exact: true });
    const content = form.getByPlaceholder("Content (\\e = Esc)", { exact: true });
    const enter = form.locator("label.check", { hasText: "Append Enter" }).locator("input");
    assert.equal(await enter.isChecked(), true);
    assert.equal(await add.isDisabled(), true);
    await label.fill("   ");
    await content.fill("ls");
    assert.equal(await add.isDisabled(), true, "a blank label adds nothing");
    await label.fill("up");
    await content.fill("ls\\e[A");
    await add.click();

    const row = page.locator(".custom-key-row");
    assert.equal(await row.locator(".key-toggle.on").textContent(), "up");
    assert.equal(await row.locator(".custom-key-seq").textContent(), "ls␛[A⏎");
    await row.scrollIntoViewIfNeeded();
    await checkLayout(page, "settings-custom-key");
    /** @type {{ id: string, label: string, seq: string }[]} */
    const keys = parseJson((await stored(page, "corvane.kbdCustom")) ?? "");
    assert.equal(keys.length, 1);
    assert.match(keys[0].id, /^custom-[0-9a-z]+$/);
    assert.deepEqual({ label: keys[0].label, seq: keys[0].seq }, { label: "up", seq: "ls\x1b[A\n" });
    assert.deepEqual([await label.inputValue(), await content.inputValue(), await enter.isChecked()], ["", "", true]);

    await row.locator("button", { hasText: "×" }).click();
    assert.equal(await row.count(), 0);
    assert.equal(await stored(page, "corvane.kbdCustom"), "[]");
  });

  test("in less, the wheel moves the text with arrows and does not with Ignore", async () => {
    await page.click("button[title=Home]");
    await quickConnect(page, targetOf(sshd));
    await answerHostKey(page, true);
    await page.waitForSelector(".session-tab.selected", { timeout: 20000 });
    const id = await selectedSessionId(page);
    await waitForScreen(page, (text) => /\$$/.test(text.trimEnd()), 15000);
    assert.equal(await wheelMovesLess(page), true);

    await showTerminalSettings(page);
    await page.selectOption('select[aria-label="mouse wheel"]', "ignore");
    assert.equal(await stored(page, "corvane.tuiWheel"), "ignore");
    await showSession(page, id);
    await page.locator(".pane").filter({ visible: true }).locator(".xterm-screen").click();
    assert.equal(await wheelMovesLess(page), false);
  });

  test("Start fresh and a restart open no tab, and the saved layout stays", async () => {
    await showTerminalSettings(page);
    const startup = page.locator('select[aria-label="startup"]');
    assert.deepEqual(await startup.locator("option").allTextContents(), ["Restore previous sessions", "Start fresh"]);
    await startup.selectOption("off");
    assert.equal(await stored(page, "corvane.restoreOnLaunch"), "off");
    await page.waitForTimeout(700); // the layout snapshot follows the last change by half a second
    const layout = await stored(page, "corvane.layout");
    /** @type {{ tabs: unknown[] }} */
    const snapshot = parseJson(layout ?? "");
    assert.equal(snapshot.tabs.length, 1);

    const port = app.port;
    await browser.close();
    await app.stop();
    await launch(port);
    await page.waitForTimeout(1500);
    assert.equal(await page.locator(".session-tab, .pane").count(), 0);
    assert.equal(await stored(page, "corvane.layout"), layout);
  });

  test("with storage that throws the page runs on defaults, and changes last until the reload", async () => {
    const broken = await openBrowser({ initScript: throwingStorage });
    try {
      const p = broken.page;
      await openPage(p, app);
      await topButton(p, "Settings panel").click();
      const size = p.locator(".font-section .font-size");
      assert.equal(await size.textContent(), "14");
      assert.equal(await p.locator(".font-section .font-select").inputValue(), "Menlo, Monaco, monospace");
      await showTerminalSettings(p);
      assert.equal(await p.locator('select[aria-label="startup"]').inputValue(), "on");
      assert.equal(await p.locator('select[aria-label="mouse wheel"]').inputValue(), "arrows");
      assert.equal(await p.locator('select[aria-label="shortcut keys"]').inputValue(), "floating");
      assert.equal(await p.locator(".key-toggle.on").count(), defaultKeys.length);

      await p.locator('.font-section button[aria-label="larger font"]').click();
      assert.equal(await size.textContent(), "15");
      await panelTab(p, "Notepad").click();
      const notes = p.locator(".notes-area");
      assert.equal(await notes.inputValue(), "");
      await notes.fill("kept for now");
      await panelTab(p, "Command history").click();
      await panelTab(p, "Notepad").click();
      assert.equal(await notes.inputValue(), "kept for now");

      await p.reload();
      await p.waitForSelector(".home-search input");
      await topButton(p, "Notepad").click();
      assert.equal(await notes.inputValue(), "");
      await panelTab(p, "Theme").click();
      assert.equal(await size.textContent(), "14");
      assert.deepEqual(broken.pageErrors, []);
    } finally {
      await broken.close();
    }
  });

  test("no page error and no Content-Security-Policy violation", async () => {
    assert.deepEqual(await browser.violations(), []);
    assert.deepEqual(browser.pageErrors, []);
  });
});
