// The files sidebar and the SFTP view under an iPad's user agent with touch
// on: holding a row opens its menu (without "Download") instead of the file,
// and SFTP rows are not dragged. Gestures go in as DevTools touch events.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { iPadUserAgent } from "../lib/browser.mjs";
import { startWorldWithHost } from "../lib/fixture.mjs";
import { card } from "../lib/hosts.mjs";
import { answerHostKey, eventually } from "../lib/page.mjs";
import { sidebar, sidebarPath, sidebarRow } from "../lib/remote.mjs";
import { newSftpTab, pick, rowOf, sftpPane } from "../lib/sftp.mjs";

const needed = ["vault_save_host", "ssh_connect_host", "ssh_connect_sftp_host", "sftp_home_dir", "sftp_list"];

/** @typedef {import("../lib/page.mjs").Page} Page */
/** @typedef {import("playwright-core").Locator} Locator */

/**
 * Touches the middle of an element, holds it, and lifts.
 * @param {Page} page
 * @param {Locator} target
 * @param {number} holdMs
 */
async function hold(page, target, holdMs) {
  const box = await target.boundingBox();
  assert.ok(box);
  const point = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [point] });
    await page.waitForTimeout(holdMs);
    await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
  } finally {
    await cdp.detach();
  }
  return point;
}

describe("files on a touch device", () => {
  /** @type {import("../lib/fixture.mjs").World} */
  let world;
  let skip = "";
  /** @type {import("../lib/rig.mjs").Sshd} */
  let sshd;
  /** @type {Page} */
  let page;

  before(async () => {
    ({ world, sshd, skip } = await startWorldWithHost({
      needed,
      name: "Touchy",
      tree: [
        ["notes.txt", "hello"],
        ["folder", null],
      ],
      userAgent: iPadUserAgent,
      hasTouch: true,
    }));
    if (skip) return;
    page = world.page;
    // A sideways swipe is also Chromium's gesture for going back: nothing is left to go back to.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Page.resetNavigationHistory");
    await cdp.detach();
    await card(page, "Touchy").click();
    await answerHostKey(page, true);
    await page.locator(".session-tab .status-connected").waitFor({ timeout: 20000 });
  });
  after(async () => {
    await world?.stop();
  });

  test("holding a sidebar row opens its menu without Download, and the file stays closed", async (t) => {
    if (skip) return t.skip(skip);
    // A real touch device has the compact layout: the sidebar floats when shown.
    if ((await sidebar(page).count()) === 0)
      await page.locator('.top-bar button[title="Toggle file sidebar (session view)"]').click();
    await eventually(page, async () => (await sidebarPath(page)) === sshd.home, "the sidebar at home", 15000);
    const row = sidebarRow(page, "notes.txt");
    await row.waitFor();

    const at = await hold(page, row, 700);
    const menu = page.locator(".context-menu");
    await menu.waitFor();
    assert.deepEqual(await menu.locator(".context-menu-item").allTextContents(), [
      "Copy Path",
      "Rename",
      "Refresh",
      "Delete",
    ]);
    const box = await menu.boundingBox();
    assert.ok(box && Math.abs(box.x - at.x) <= 1 && Math.abs(box.y - at.y) <= 1, JSON.stringify({ box, at }));
    await page.waitForTimeout(300);
    assert.equal(await page.locator(".viewer-backdrop").count(), 0);
    assert.equal(await sidebarPath(page), sshd.home);

    // A short touch is a tap: on a folder it goes in.
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    await hold(page, sidebarRow(page, "folder"), 50);
    await eventually(page, async () => (await sidebarPath(page)) === `${sshd.home}/folder`, "the folder");
    assert.equal(await page.locator(".context-menu").count(), 0);
  });

  test("SFTP rows are not dragged by touch", async (t) => {
    if (skip) return t.skip(skip);
    await newSftpTab(page);
    await pick(sftpPane(page, "left"), "Touchy");
    const row = rowOf(sftpPane(page, "left"), "notes.txt");
    await row.waitFor({ timeout: 20000 });
    const from = await row.boundingBox();
    const to = await sftpPane(page, "right").boundingBox();
    assert.ok(from && to);
    await page.evaluate(() => {
      window.__dragSeen = false;
      new MutationObserver(() => {
        if (document.body.classList.contains("drag-active")) window.__dragSeen = true;
      }).observe(document.body, { attributes: true, attributeFilter: ["class"] });
    });
    const copies = () =>
      ["sftp_download", "sftp_upload", "local_copy"].reduce((n, cmd) => n + world.browser.sent(cmd).length, 0);
    const before = copies();
    const cdp = await page.context().newCDPSession(page);
    try {
      const start = { x: from.x + 30, y: from.y + from.height / 2 };
      const end = { x: to.x + to.width / 2, y: to.y + to.height / 2 };
      await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [start] });
      for (let i = 1; i <= 8; i++) {
        const p = { x: start.x + ((end.x - start.x) * i) / 8, y: start.y + ((end.y - start.y) * i) / 8 };
        await cdp.send("Input.dispatchTouchEvent", { type: "touchMove", touchPoints: [p] });
      }
      await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
    } finally {
      await cdp.detach();
    }
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.__dragSeen), false);
    assert.equal(await sftpPane(page, "right").evaluate((el) => el.classList.contains("drop-target")), false);
    assert.equal(copies(), before);
  });
});
