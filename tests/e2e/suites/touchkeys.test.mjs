// The on-screen keys under an iPad's user agent with touch on, against a real
// shell: the floating cluster, the key bar and the Ctrl latch. Keys are
// tapped, and the terminal keeps the keyboard for what is typed after.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { iPadUserAgent } from "../lib/browser.mjs";
import { connectTerminal, startWorld } from "../lib/fixture.mjs";
import { parseJson } from "../lib/json.mjs";
import { eventually, runCommand, selectedSessionId, waitForPrompt, waitForScreen } from "../lib/page.mjs";
import { hasClass, showSession, showTerminalSettings, stored } from "../lib/panel.mjs";
import { checkLayout } from "../lib/layout.mjs";

/** @typedef {import("../lib/page.mjs").Page} Page */

/**
 * An on-screen key by its label.
 * @param {Page} page
 * @param {string} label
 */
const key = (page, label) =>
  page.locator(".osk-key", { hasText: new RegExp(`^${label.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`) });

/**
 * Runs a program that waits, and checks that a key (or keys) ends it.
 * @param {Page} page
 * @param {string} mark
 * @param {() => Promise<void>} interrupt
 */
async function interrupts(page, mark, interrupt) {
  await runCommand(page, `clear; sleep 100; echo ${mark}-slept`);
  await page.waitForTimeout(300);
  await interrupt();
  await runCommand(page, `echo ${mark}-back`);
  const text = await waitForScreen(page, new RegExp(`^${mark}-back$`, "m"));
  assert.doesNotMatch(text, new RegExp(`^${mark}-slept$`, "m"));
}

describe("on-screen keys on a touch device", () => {
  /** @type {import("../lib/fixture.mjs").World} */
  let world;
  /** @type {number} */
  let id;
  before(async () => {
    world = await startWorld({ userAgent: iPadUserAgent, hasTouch: true });
    // On a touch device the files sidebar floats over the terminal until it is closed once.
    await world.page.evaluate(() => localStorage.setItem("corvane.filesSidebar", "0"));
    await world.page.reload();
    await world.page.waitForSelector(".home-search input");
    await connectTerminal(world.page, world.sshds[0]);
    id = await selectedSessionId(world.page);
  });
  after(async () => {
    await world?.stop();
  });

  test("the floating cluster shows expanded, collapses into ⌘ and expands again", async () => {
    const { page } = world;
    assert.equal(await hasClass(page.locator("body"), "ios"), true);
    const cluster = page.locator(".floating-keys");
    await cluster.locator(".fk-grid").waitFor();
    assert.equal(await page.locator(".key-bar").count(), 0);
    await checkLayout(page, "keys-floating");
    await cluster.locator('button[title="Collapse"]').tap();
    const ball = cluster.locator('button[title="Show shortcut keys"]');
    assert.equal(await ball.textContent(), "⌘");
    assert.equal(await cluster.locator(".fk-grid").count(), 0);
    assert.equal(await stored(page, "corvane.kbdFloatCollapsed"), "1");
    await ball.tap();
    await cluster.locator(".fk-grid").waitFor();
  });

  test("Esc reaches cat -v, and with the Ctrl latch set a key sends its own sequence", async () => {
    const { page } = world;
    await waitForPrompt(page);
    await runCommand(page, "clear; cat -v");
    await page.waitForTimeout(200);
    await key(page, "Esc").tap();
    await page.keyboard.press("Enter");
    await waitForScreen(page, /^\^\[$/m);

    await key(page, "Ctrl").tap();
    assert.equal(await hasClass(key(page, "Ctrl"), "active"), true);
    await key(page, "→").tap();
    assert.equal(await hasClass(key(page, "Ctrl"), "active"), true, "the latch stays set");
    await page.keyboard.press("Enter"); // a typed key uses the latch up
    await waitForScreen(page, /^\^\[\[C$/m);
    assert.equal(await hasClass(key(page, "Ctrl"), "active"), false);
    await key(page, "C-d").tap();
    await waitForPrompt(page);
  });

  test("C-c ends sleep; so does Ctrl then a typed c, which clears the latch", async () => {
    const { page } = world;
    await interrupts(page, "k1", () => key(page, "C-c").tap());
    await interrupts(page, "k2", async () => {
      await key(page, "Ctrl").tap();
      await page.keyboard.type("c");
      await eventually(page, async () => !(await hasClass(key(page, "Ctrl"), "active")), "the latch to clear");
    });
  });

  test("dragging the handle past the left edge stops there and stores the left side", async () => {
    const { page } = world;
    const area = await page.locator(".session-place").boundingBox();
    const handle = await page.locator(".fk-handle").boundingBox();
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(area.x - 150, area.y + area.height * 0.3, { steps: 8 });
    const box = await page.locator(".floating-keys").boundingBox();
    assert.equal(Math.round(box.x), Math.round(area.x));
    await page.mouse.up();
    /** @type {{ side: string, y: number }} */
    const pos = parseJson((await stored(page, "corvane.kbdFloatPos")) ?? "");
    assert.equal(pos.side, "left");
    assert.ok(pos.y >= 0.05 && pos.y <= 0.95, `y ${pos.y}`);
    const placed = await page.locator(".floating-keys").boundingBox();
    assert.equal(Math.round(placed.x - area.x), 8);
  });

  test("the bar shows the latches and the system keys, then enabled keys in table order", async () => {
    const { page } = world;
    await showTerminalSettings(page);
    await page.selectOption('select[aria-label="shortcut keys"]', "bar");
    while ((await page.locator(".key-toggle.on[data-key]").count()) > 0)
      await page.locator(".key-toggle.on[data-key]").first().click();
    assert.equal(await stored(page, "corvane.kbdKeys"), "[]");
    await showSession(page, id);
    const bar = page.locator(".key-bar");
    const groups = () => bar.locator(".key-group").evaluateAll((els) => els.map((el) => el.textContent));
    assert.deepEqual(await groups(), ["CtrlAlt", "Reset⌨"]);
    assert.equal(await bar.locator(".key-sep").count(), 1);
    assert.equal(await page.locator(".floating-keys").count(), 0);

    await showTerminalSettings(page);
    await page.locator('.key-toggle[data-key="ctrl-r"]').click();
    await page.locator('.key-toggle[data-key="esc"]').click();
    await showSession(page, id);
    assert.deepEqual(await groups(), ["CtrlAlt", "Esc", "C-r", "Reset⌨"]);
    assert.equal(await bar.locator(".key-sep").count(), 3);
    await checkLayout(page, "keys-bar");
  });

  test("with no active session neither form shows", async () => {
    const { page } = world;
    await page.locator('.session-tab button[title="Close"]').click();
    await page.locator(".home-search input").waitFor();
    assert.equal(await page.locator(".key-bar, .floating-keys").count(), 0);
  });

  test("no page error and no Content-Security-Policy violation", async () => {
    assert.deepEqual(await world.browser.violations(), []);
    assert.deepEqual(world.browser.pageErrors, []);
  });
});
