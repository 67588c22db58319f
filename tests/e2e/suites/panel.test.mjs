// The side panel beside a real shell: its buttons in the top bar, the command
// history (only what the screen echoed), inserting, snippets, the notepad,
// the font and the per-tab theme.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { connectTerminal, startWorld, targetOf } from "../lib/fixture.mjs";
import { parseJson } from "../lib/json.mjs";
import {
  eventually,
  quickConnect,
  runCommand,
  screenText,
  selectedSessionId,
  waitForPrompt,
  waitForScreen,
} from "../lib/page.mjs";
import { pane, tabOf } from "../lib/panes.mjs";
import { hasClass, panelTab, sidePanel, stored, topButton } from "../lib/panel.mjs";
import { showHosts } from "../lib/hosts.mjs";
import { checkLayout } from "../lib/layout.mjs";

/** @typedef {import("../lib/page.mjs").Page} Page */

const noteText = "first line\n  second — kept as typed ";
/** Long enough for a line's echo check to have given up (a second after its Enter). */
const echoWaitMs = 1200;

/**
 * Runs a line once the prompt is there, and waits for the next prompt.
 * @param {Page} page
 * @param {string} line
 */
async function run(page, line) {
  await waitForPrompt(page);
  await runCommand(page, line);
  await page.waitForTimeout(100);
  await waitForPrompt(page);
}

/**
 * Gives the keyboard to the shown terminal (a click in the panel takes it).
 * @param {Page} page
 */
const focusTerminal = (page) => page.locator(".pane").filter({ visible: true }).locator(".xterm-screen").click();

/** @param {Page} page */
async function panelState(page) {
  const aside = sidePanel(page);
  return {
    open: await hasClass(aside, "open"),
    width: (await aside.boundingBox())?.width ?? 0,
    // Closed, none of it is painted, not only clipped to no width.
    shown: await page.locator(".panel-tabs").isVisible(),
    active: await page
      .locator(".top-bar button.icon-btn.active")
      .evaluateAll((els) => els.map((el) => el.getAttribute("title") ?? "")),
    tab: await page.locator(".panel-tabs button.active").getAttribute("title"),
  };
}

/**
 * The history as the panel lists it, and as stored.
 * @param {Page} page
 */
async function history(page) {
  const listed = await page.locator(".history-insert").allTextContents();
  /** @type {string[]} */
  const kept = parseJson((await stored(page, "corvane.cmdHistory")) ?? "[]");
  return { listed, kept };
}

/**
 * The history row of one entry.
 * @param {Page} page
 * @param {string} entry
 */
const historyRow = (page, entry) =>
  page.locator(".history-row", { has: page.locator(".history-insert", { hasText: new RegExp(`^${escape(entry)}$`) }) });
const escape = (/** @type {string} */ s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/**
 * The background colour of a session's terminal.
 * @param {Page} page
 * @param {number} id
 */
const terminalBackground = (page, id) =>
  pane(page, id)
    .locator(".terminal-view")
    .evaluate((el) => getComputedStyle(el).backgroundColor);

/**
 * The columns `stty size` reports in the shown terminal.
 * @param {Page} page
 * @param {string} mark
 */
async function columns(page, mark) {
  await runCommand(page, `clear; echo "${mark}: $(stty size)"`);
  const text = await waitForScreen(page, new RegExp(`^${mark}: \\d+ \\d+$`, "m"));
  return Number(new RegExp(`^${mark}: \\d+ (\\d+)$`, "m").exec(text)[1]);
}

describe("side panel", () => {
  /** @type {import("../lib/fixture.mjs").World} */
  let world;
  /** @type {number} */
  let tabA;
  before(async () => {
    world = await startWorld();
  });
  after(async () => {
    await world?.stop();
  });

  test("Notepad, Command history and Settings panel open it on their tabs; closed it has no width", async () => {
    const { page } = world;
    assert.deepEqual(await panelState(page), { open: false, width: 0, shown: false, active: [], tab: "Theme" });

    await topButton(page, "Notepad").click();
    await eventually(page, async () => (await panelState(page)).width === 280, "the panel to open");
    assert.deepEqual(await panelState(page), {
      open: true,
      width: 280,
      shown: true,
      active: ["Notepad", "Settings panel"],
      tab: "Notepad",
    });
    const notes = page.locator(".notes-area");
    assert.equal(
      await notes.getAttribute("placeholder"),
      "Jot something down — saved locally on this device, never synced.",
    );
    await notes.fill(noteText);

    await topButton(page, "Command history").click();
    assert.deepEqual((await panelState(page)).active, ["Command history", "Settings panel"]);
    assert.equal(
      await page.locator(".side-panel-body").textContent(),
      "No commands yet. Type something in a shell and it lands here.",
    );

    await panelTab(page, "Notepad").click();
    await topButton(page, "Settings panel").click();
    await eventually(page, async () => !(await panelState(page)).shown, "the panel to close");
    assert.deepEqual(await panelState(page), { open: false, width: 0, shown: false, active: [], tab: "Notepad" });

    await topButton(page, "Settings panel").click();
    assert.deepEqual((await panelState(page)).tab, "Notepad");
    assert.equal(await notes.inputValue(), noteText);
    assert.deepEqual((await panelState(page)).active, ["Notepad", "Settings panel"]);
    assert.equal(await stored(page, "corvane.notes"), noteText);
    await topButton(page, "Settings panel").click();
  });

  test("the history keeps only lines the screen echoed", async () => {
    const { page } = world;
    await connectTerminal(page, world.sshds[0]);
    tabA = await selectedSessionId(page);
    assert.equal(await page.locator(".floating-keys, .key-bar").count(), 0, "no on-screen keys on a desktop");

    await waitForPrompt(page);
    await page.keyboard.type("echo one", { delay: 60 });
    await page.keyboard.press("Enter");
    await waitForScreen(page, /^one$/m);
    await eventually(page, async () => (await history(page)).kept[0] === "echo one", "echo one first");

    await run(page, "echo fast");
    await runCommand(page, "read -s -p 'Password: ' pw");
    await waitForScreen(page, /^Password:$/m);
    await runCommand(page, "hunter2");
    await waitForPrompt(page);
    await runCommand(page, "stty -echo; echo quiet; read x; stty echo");
    await waitForScreen(page, /^quiet$/m);
    await runCommand(page, "secret1");
    await run(page, "  echo   spaced  ");
    await page.keyboard.type("ech");
    await page.keyboard.press("Tab");
    await waitForScreen(page, /\$ echo$/m);
    await page.keyboard.type(" hi");
    await page.keyboard.press("Enter");
    await waitForScreen(page, /^hi$/m);
    await page.waitForTimeout(echoWaitMs);

    const want = [
      "echo   spaced",
      "stty -echo; echo quiet; read x; stty echo",
      "read -s -p 'Password: ' pw",
      "echo fast",
      "echo one",
      "echo e2e-ready",
    ];
    await topButton(page, "Command history").click();
    await eventually(page, async () => (await panelState(page)).width === 280, "the panel to open");
    assert.deepEqual(await history(page), { listed: want, kept: want });
    const all = JSON.stringify(await page.evaluate(() => ({ ...localStorage })));
    assert.ok(!all.includes("hunter2") && !all.includes("secret1"), "no secret in local storage");
    await checkLayout(page, "panel-history");
  });

  test("an inserted entry waits on the command line and runs once after Enter; save as snippet; delete", async () => {
    const { page } = world;
    await focusTerminal(page);
    await run(page, "clear");
    await historyRow(page, "echo one").locator(".history-insert").click();
    await waitForScreen(page, /echo one$/m);
    await page.waitForTimeout(300);
    assert.doesNotMatch(await screenText(page), /^one$/m, "not run before Enter");
    await focusTerminal(page);
    await page.keyboard.press("Enter");
    await waitForScreen(page, /^one$/m);
    await page.waitForTimeout(300);
    assert.equal((await screenText(page)).match(/^one$/gm)?.length, 1);

    await run(page, "echo  one");
    const save = historyRow(page, "echo one").locator(".history-save");
    assert.equal(await save.getAttribute("title"), "Save as snippet");
    await save.click();
    await eventually(page, () => save.isDisabled(), "the save button to be disabled");
    assert.equal(await save.getAttribute("title"), "Already in snippets");
    /** @type {{ name: string, command: string }[]} */
    const snippets = await world.call("snippet_list");
    assert.deepEqual(
      snippets.map(({ name, command }) => ({ name, command })),
      [{ name: "echo one", command: "echo one" }],
    );
    const spaced = historyRow(page, "echo  one").locator(".history-save");
    await eventually(page, async () => (await spaced.count()) === 1, "the spaced entry");
    assert.equal(await spaced.isDisabled(), false);
    assert.equal(await spaced.getAttribute("title"), "Save as snippet");

    await historyRow(page, "echo fast").locator('button[title="Delete"]').click();
    const { listed, kept } = await history(page);
    assert.ok(!listed.includes("echo fast") && !kept.includes("echo fast"));
    assert.deepEqual(listed, kept);
  });

  test("Snippets tab: New Snippet saves one that is listed and inserts it", async () => {
    const { page } = world;
    await panelTab(page, "Snippets").click();
    const newButton = page.locator(".snippets-tab .panel-toolbar button");
    assert.equal(await newButton.textContent(), " New Snippet");
    await newButton.click();
    const editor = page.locator(".snippet-editor");
    await checkLayout(page, "panel-snippet-editor");
    await editor.locator('input[placeholder="name"]').fill("disk");
    await editor.locator("textarea").fill("echo df-$((2*21))");
    await editor.locator("button[type=submit]").click();
    await editor.waitFor({ state: "detached" });
    const item = page.locator(".snippet-insert", { hasText: "disk" });
    assert.equal(await item.getAttribute("title"), "Insert into the focused shell: echo df-$((2*21))");
    await focusTerminal(page);
    await run(page, "clear");
    await item.click();
    await waitForScreen(page, /echo df-\$\(\(2\*21\)\)$/m);
    await focusTerminal(page);
    await page.keyboard.press("Enter");
    await waitForScreen(page, /^df-42$/m);
  });

  test("Theme tab: the Font section keeps its state, the size stops at 24 and 10, a larger font has fewer columns", async () => {
    const { page } = world;
    await panelTab(page, "Theme").click();
    const chevron = page.locator(".font-section .chevron");
    assert.equal(await hasClass(chevron, "open"), true, "open at load");
    await page.locator(".font-section .section-toggle").click();
    assert.equal(await page.locator(".font-section .font-select").count(), 0);
    await topButton(page, "Settings panel").click();
    await topButton(page, "Settings panel").click();
    assert.equal(await hasClass(chevron, "open"), false, "kept closed while the panel was");
    await panelTab(page, "Notepad").click();
    await panelTab(page, "Theme").click();
    assert.equal(await hasClass(chevron, "open"), false, "kept closed while another tab showed");
    await page.locator(".font-section .section-toggle").click();
    await checkLayout(page, "panel-theme");

    const size = page.locator(".font-section .font-size");
    await focusTerminal(page);
    const before = await columns(page, "cols-14");
    for (let i = 0; i < 11; i++) await page.locator('.font-section button[aria-label="larger font"]').click();
    assert.equal(await size.textContent(), "24");
    assert.equal(await stored(page, "corvane.fontSize"), "24");
    const larger = await eventually(
      page,
      async () => {
        await focusTerminal(page);
        const c = await columns(page, `cols-${Date.now()}`);
        return c < before ? c : 0;
      },
      "fewer columns",
    );
    assert.ok(larger > 10, `${larger} columns`);
    for (let i = 0; i < 15; i++) await page.locator('.font-section button[aria-label="smaller font"]').click();
    assert.equal(await size.textContent(), "10");
    assert.equal(await stored(page, "corvane.fontSize"), "10");
    for (let i = 0; i < 4; i++) await page.locator('.font-section button[aria-label="larger font"]').click();
    assert.equal(await stored(page, "corvane.fontSize"), "14");
  });

  test("Dracula for tab A recolours A only; a new tab opens in the default", async () => {
    const { page } = world;
    await showHosts(page);
    await quickConnect(page, targetOf(world.sshds[0]));
    await page.waitForSelector(".session-tab.selected", { timeout: 20000 });
    const tabB = await selectedSessionId(page);
    const defaultBg = await terminalBackground(page, tabB);
    await tabOf(page, tabA).locator(".tab-title").click();
    await page.locator(".theme-item", { hasText: /^Dracula$/ }).click();

    assert.equal(await terminalBackground(page, tabA), "rgb(40, 42, 54)");
    assert.equal(await terminalBackground(page, tabB), defaultBg);
    // The files sidebar is not built yet: its colours are checked once it exists.
    const sidebars = page.locator(`.pane[data-session="${tabA}"] [style*="--fsb-bg"]`);
    if ((await sidebars.count()) > 0)
      assert.equal(await sidebars.first().evaluate((el) => el.style.getPropertyValue("--fsb-bg")), "#282a36");

    await showHosts(page);
    await quickConnect(page, targetOf(world.sshds[0]));
    await eventually(page, async () => (await page.locator(".session-tab").count()) === 3, "a third tab");
    await page.waitForSelector(".session-tab.selected", { timeout: 20000 });
    assert.equal(await terminalBackground(page, await selectedSessionId(page)), defaultBg);
  });

  test("with no active session every insert button is disabled and says why", async () => {
    const { page } = world;
    while ((await page.locator(".session-tab").count()) > 0)
      await page.locator('.session-tab button[title="Close"]').first().click();
    await topButton(page, "Command history").click();
    const inserts = page.locator(".history-insert");
    assert.ok((await inserts.count()) > 0);
    for (const b of await inserts.all()) {
      assert.equal(await b.isDisabled(), true);
      assert.equal(await b.getAttribute("title"), "Focus a shell first");
    }
    await panelTab(page, "Snippets").click();
    const snippet = page.locator(".snippet-insert", { hasText: "disk" });
    assert.equal(await snippet.isDisabled(), true);
    assert.equal(await snippet.getAttribute("title"), "Focus a shell first — echo df-$((2*21))");
  });

  test("notes come back after the panel is closed and the page reloaded", async () => {
    const { page } = world;
    await topButton(page, "Settings panel").click();
    await eventually(
      page,
      () =>
        page.evaluate(() => {
          /** @type {(text: string) => { tabs?: unknown[] }} */
          const parse = JSON.parse;
          return parse(localStorage.getItem("corvane.layout") ?? "{}").tabs?.length === 0;
        }),
      "the layout snapshot, with no tab now",
    );
    await page.reload();
    await page.waitForSelector(".home-search input");
    await topButton(page, "Notepad").click();
    assert.equal(await page.locator(".notes-area").inputValue(), noteText);
  });

  test("no page error and no Content-Security-Policy violation", async () => {
    assert.deepEqual(await world.browser.violations(), []);
    assert.deepEqual(world.browser.pageErrors, []);
  });
});
