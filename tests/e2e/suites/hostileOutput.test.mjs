// Output that used to freeze the page for minutes, printed by a real shell:
// while it arrives, a typed key's echo is drawn and a click is answered, and
// afterwards the screen shows the output's end. The bounds are liveness
// bounds, far above what a quiet machine takes (the faults took minutes).
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { connectTerminal, startWorld } from "../lib/fixture.mjs";
import { eventually, runCommand, screenText, selectedSessionId, waitForScreen } from "../lib/page.mjs";
import { installTap } from "../lib/tap.mjs";

const liveMs = 10000;
const acute = "\u0301";

// Bytes by the shell's printf, so the command line's echo never holds what the output holds.
const cases = [
  {
    name: "a letter followed by 40,000 combining marks",
    print: "printf a; yes $'\\xcc\\x81' | head -n 40000 | tr -d '\\n'",
    /** @param {string} text */
    // The typed key's echo may land among the marks and take those after it.
    shows: (text) => text.includes(acute.repeat(8)) && !text.includes(acute.repeat(9)),
  },
  {
    name: "1,000,000 zero-width spaces",
    print: "printf b; yes $'\\xe2\\x80\\x8b' | head -n 1000000 | tr -d '\\n'",
    /** @param {string} text */
    shows: (text) => /\u200b{8}/.test(text) && !/\u200b{9}/.test(text),
  },
  {
    name: "a repeat count of a billion",
    print: "printf 'c\\033[999999999b'",
    /** @param {string} text */
    // Printed at once, so the typed key's echo may come before it or after it.
    shows: (text) => /^Z?c{20,}Z?$/m.test(text),
  },
  {
    name: "a scroll count of a billion",
    print: "printf 'd\\033[999999999S'",
    /** @param {string} text */
    shows: () => true,
  },
];

describe("hostile terminal output", () => {
  /** @type {import("../lib/fixture.mjs").World} */
  let world;
  /** @type {string} */
  let dataName;
  before(async () => {
    world = await startWorld({ initScript: installTap });
    await connectTerminal(world.page, world.sshds[0]);
    dataName = `ssh-data:${await selectedSessionId(world.page)}`;
    await world.page.evaluate(() => (window.__tap.watch = ["Z"]));
  });
  after(async () => {
    await world?.stop();
  });

  /**
   * Types Z and waits until the view has drawn its echo; answers the time taken.
   * @param {import("../lib/page.mjs").Page} page
   */
  async function echoOfKey(page) {
    const count = () =>
      page.evaluate(
        (name) => window.__tap.streams[name]?.marks.Z?.filter((m) => m.drawn !== null).length ?? 0,
        dataName,
      );
    const before = await count();
    const t0 = Date.now();
    await page.keyboard.press("Z");
    await eventually(page, async () => (await count()) > before, "the echo of a typed key", liveMs);
    return Date.now() - t0;
  }

  /**
   * Clicks the top bar's file-sidebar switch twice and waits for each change; answers the time taken.
   * @param {import("../lib/page.mjs").Page} page
   */
  async function clickAnswered(page) {
    const toggle = page.locator("button[title='Toggle file sidebar (session view)']");
    const sidebar = page.locator("aside.files-sidebar");
    const t0 = Date.now();
    const shown = await sidebar.isVisible();
    await toggle.click({ timeout: liveMs });
    await sidebar.waitFor({ state: shown ? "hidden" : "visible", timeout: liveMs });
    const ms = Date.now() - t0;
    await toggle.click({ timeout: liveMs });
    await sidebar.waitFor({ state: shown ? "visible" : "hidden", timeout: liveMs });
    // The keys typed next go to the terminal again.
    await page.locator(".pane .xterm-screen").filter({ visible: true }).click();
    return ms;
  }

  for (const [i, c] of cases.entries()) {
    test(`${c.name}: the page answers meanwhile, and the output ends on screen`, async (t) => {
      const { page } = world;
      const done = `done-${i}`;
      // The end mark comes as an escape, so the echo of the command line does not hold it.
      await runCommand(page, `clear; ${c.print}; printf '\\n\\144one-${i}\\n'`);
      const echoMs = await echoOfKey(page);
      const clickMs = await clickAnswered(page);
      // A short output may be over before the key is typed: its echo then opens the end mark's line.
      const text = await waitForScreen(page, new RegExp(`^Z?${done}$`, "m"), 60000);
      await page.keyboard.press("Control+U"); // the typed Z waits at the prompt
      t.diagnostic(`echo ${echoMs} ms, click ${clickMs} ms`);
      assert.ok(c.shows(text), `the screen shows:\n${await screenText(page)}`);
    });
  }

  test("no page error", () => {
    assert.deepEqual(world.browser.pageErrors, []);
  });
});
