// The Notifications view against the test account server: signed out, the
// unread badge, paging, mark-read and deletion on desktop, and swiping rows
// on a touch device (a second browser on the same app). Notifications come
// through the server's notify/send with an API key made in the page; the
// page's timers run on playwright's clock.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { requestsTo, signInThroughPage, startAccountServer, useAccountServer } from "../lib/account.mjs";
import { iPadUserAgent, openBrowser, screenshot } from "../lib/browser.mjs";
import { startWorld } from "../lib/fixture.mjs";
import { eventually, openPage } from "../lib/page.mjs";
import { hasClass } from "../lib/panel.mjs";
import { reshowView, showView } from "../lib/views.mjs";

/** @typedef {import("../lib/page.mjs").Page} Page */
/** @typedef {import("playwright-core").Locator} Locator */

const user = { email: "inbox@example.org", password: "inbox-password" };

/** @param {Page} page */
const rows = (page) => page.locator(".notifications-view .notif-row");
/**
 * @param {Page} page
 * @param {string} title
 */
const rowTitled = (page, title) =>
  page.locator(".notifications-view .notif-row", {
    has: page.locator(".notif-title", { hasText: new RegExp(`^${title}$`) }),
  });
/** @param {Page} page */
const badge = (page) => page.locator(".left-nav .nav-badge");
/** @param {Page} page */
const loadMore = (page) => page.locator(".notifications-view button", { hasText: /^load more$/ });

/**
 * Waits until the list shows this many rows and is not loading.
 * @param {Page} page
 * @param {number} n
 */
async function waitForRows(page, n) {
  await eventually(
    page,
    async () =>
      (await rows(page).count()) === n &&
      (await page.locator(".notifications-view .hint", { hasText: "loading…" }).count()) === 0,
    `${n} rows`,
  );
}

describe("notifications view", () => {
  /** @type {import("../lib/fixture.mjs").World} */
  let world;
  /** @type {import("../lib/account.mjs").AccountServer} */
  let server;
  /** @type {Page} */
  let page;
  /** The API key made in the page. */
  let apiKey = "";
  /** @type {string[]} */
  const sent = [];

  /** @param {{ title: string, body?: string, kind?: string, payload?: string }} note */
  async function notify(note) {
    const { id } = await server.notify(apiKey, note);
    sent.push(id);
    return id;
  }

  before(async () => {
    world = await startWorld({ servers: 0 });
    page = world.page;
    server = await startAccountServer();
    await page.clock.install();
    await useAccountServer(world, server);
    await server.addUser({ ...user, emailVerified: true });
  });
  after(async () => {
    await world?.stop();
    await server?.stop();
  });

  test("signed out, the view points to Settings → Account and asks the server nothing", async () => {
    await showView(page, "Notifications");
    const view = page.locator(".notifications-view");
    await view.locator(".hint", { hasText: "Sign in to receive push notifications on this device." }).waitFor();
    assert.equal(await view.locator("h2").textContent(), "Notifications");
    await view.locator("button", { hasText: "Go to Settings → Account" }).click();
    await page.locator(".account-page").waitFor();
    assert.equal(await page.locator(".settings-nav .active").textContent(), "Account");
    assert.deepEqual(await server.log(), []);
  });

  test("unread: the badge follows the poll; opening one marks it read once", async () => {
    await signInThroughPage(page, user.email, user.password);
    const keys = page.locator(".account-section", { has: page.locator("h3", { hasText: "API Keys" }) });
    await keys.locator('input[placeholder="key name (e.g. ci-server)"]').fill("inbox-key");
    await keys.locator("button", { hasText: /^Create key$/ }).click();
    apiKey = (await keys.locator(".key-created .secret-box").textContent()) ?? "";
    assert.match(apiKey, /^cvk_/);

    for (const n of [1, 2, 3]) await notify({ title: `note ${n}`, body: `body of note ${n}` });
    assert.equal(await badge(page).count(), 0);
    await page.clock.runFor(60_000);
    await eventually(page, async () => (await badge(page).count()) > 0, "the badge");
    assert.equal(await badge(page).textContent(), "3");

    await showView(page, "Notifications");
    await waitForRows(page, 3);
    assert.deepEqual(await rows(page).locator(".notif-title").allTextContents(), ["note 3", "note 2", "note 1"]);
    const second = rowTitled(page, "note 2");
    assert.equal(await hasClass(second, "unread"), true);
    // The poll moved the page's clock a minute on.
    assert.equal(await second.locator(".notif-time").textContent(), "1m ago");
    await screenshot(page, "notifications-list");
    await second.click();
    const detail = page.locator(".notif-detail");
    await detail.locator("h3", { hasText: "note 2" }).waitFor();
    const markReads = () => Promise.resolve(world.browser.sent("notification_mark_read").length);
    await eventually(page, async () => (await markReads()) === 1, "mark-read");
    assert.deepEqual(world.browser.sent("notification_mark_read")[0].args, { id: sent[1] });
    await eventually(page, async () => (await badge(page).textContent()) === "2", "the badge to read 2");
    await page.locator(".notifications-view button", { hasText: "back" }).click();
    assert.equal(await hasClass(rowTitled(page, "note 2"), "unread"), false);
    assert.equal(await hasClass(rowTitled(page, "note 1"), "unread"), true);

    await rowTitled(page, "note 2").press("Enter");
    await detail.locator("h3", { hasText: "note 2" }).waitFor();
    await page.waitForTimeout(300);
    assert.equal(world.browser.sent("notification_mark_read").length, 1);
    await page.locator(".notifications-view button", { hasText: "back" }).click();
  });

  test("150 notifications come in pages of 50; an empty page ends load more", async () => {
    for (let n = 4; n <= 150; n++) await notify({ title: `note ${n}` });
    await reshowView(page, "Notifications");
    await waitForRows(page, 50);
    for (const count of [100, 150]) {
      await loadMore(page).click();
      await waitForRows(page, count);
    }
    const calls = world.browser.sent("notifications_list").slice(-3);
    assert.deepEqual(
      calls.map((c) => c.args),
      [
        { before: null, limit: 50 },
        { before: sent[100], limit: 50 },
        { before: sent[50], limit: 50 },
      ],
    );
    assert.equal(await loadMore(page).count(), 1);
    await loadMore(page).click();
    await eventually(page, async () => (await loadMore(page).count()) === 0, "load more to go");
    assert.equal(await rows(page).count(), 150);
    assert.deepEqual(world.browser.sent("notifications_list").at(-1)?.args, { before: sent[0], limit: 50 });
  });

  test("delete asks for a second click within 3 s; clicks 3.5 s apart delete nothing", async () => {
    await reshowView(page, "Notifications");
    await waitForRows(page, 50);
    const row = rowTitled(page, "note 150");
    const button = row.locator("button.notif-delete");
    assert.equal(await button.getAttribute("title"), "delete");
    await button.click();
    assert.equal(await button.textContent(), "sure?");
    assert.equal(await button.getAttribute("title"), "click again to confirm");
    assert.equal(await hasClass(button, "confirm"), true);
    assert.equal(await page.locator(".notif-detail").count(), 0);
    await page.clock.runFor(3500);
    assert.equal(await button.textContent(), "");
    assert.equal(await button.getAttribute("title"), "delete");
    await button.click();
    await page.clock.runFor(3500);
    await button.click();
    await page.clock.runFor(3500);
    assert.equal(await hasClass(button, "confirm"), false);
    assert.equal((await requestsTo(server, "DELETE", `/api/v1/notifications/${sent[149]}`)).length, 0);

    await button.click();
    await button.click();
    await row.waitFor({ state: "detached" });
    assert.equal((await requestsTo(server, "DELETE", `/api/v1/notifications/${sent[149]}`)).length, 1);
    await reshowView(page, "Notifications");
    await waitForRows(page, 50);
    assert.equal(await rows(page).first().locator(".notif-title").textContent(), "note 149");
  });

  test("a notification opened from elsewhere shows once listed; one missing from the first page is given up", async () => {
    await showView(page, "Hosts");
    const lists = () => world.browser.sent("notifications_list").length;
    const before = lists();
    await world.call("test_emit", { event: "push://opened", payload: { nid: sent[120] } });
    await page.locator(".notif-detail h3", { hasText: /^note 121$/ }).waitFor();
    assert.equal(lists(), before + 1);
    assert.deepEqual(world.browser.sent("notification_mark_read").at(-1)?.args, { id: sent[120] });

    await showView(page, "Hosts");
    await world.call("test_emit", { event: "push://opened", payload: { nid: sent[10] } });
    await eventually(page, () => Promise.resolve(lists() === before + 3), "the first page, asked for again once");
    await waitForRows(page, 50);
    await page.waitForTimeout(300);
    assert.equal(lists(), before + 3);
    assert.equal(await page.locator(".notif-detail").count(), 0);
  });

  describe("on a touch device", () => {
    /** @type {Awaited<ReturnType<typeof openBrowser>>} */
    let touch;
    /** @type {Page} */
    let tp;
    before(async () => {
      touch = await openBrowser({ userAgent: iPadUserAgent, hasTouch: true });
      tp = touch.page;
      await openPage(tp, world.app);
      // The compact layout keeps the navigation in a drawer.
      await tp.click('button[title="Menu"]');
      await showView(tp, "Notifications");
      await waitForRows(tp, 50);
    });
    after(async () => {
      await touch?.close();
    });

    /**
     * Drags a finger left across a row by dx pixels (DevTools touch events).
     * @param {Locator} row
     * @param {number} dx
     */
    async function swipe(row, dx) {
      const cdp = await touch.context.newCDPSession(tp);
      const box = await row.boundingBox();
      if (!box) throw new Error("the row is not shown");
      const x = box.x + box.width - 120;
      const y = box.y + box.height / 2;
      await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x, y }] });
      for (let i = 1; i <= 5; i++) {
        await cdp.send("Input.dispatchTouchEvent", { type: "touchMove", touchPoints: [{ x: x - (dx * i) / 5, y }] });
      }
      // The finger rests before it lifts: a swipe that ends moving flings, and the next tap only stops the fling.
      await tp.waitForTimeout(150);
      await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
      await cdp.detach();
    }
    /** @param {Locator} row */
    const shift = (row) => row.evaluate((el) => /** @type {HTMLElement} */ (el).style.transform);

    test("rows have no delete button; a row swiped 70 px stays open at 80, one swiped 50 px closes", async () => {
      assert.equal(await tp.locator(".notif-delete").count(), 0);
      const row = rowTitled(tp, "note 149");
      await swipe(row, 70);
      await eventually(tp, async () => (await shift(row)) === "translateX(-80px)", "the row to stay open");
      const other = rowTitled(tp, "note 148");
      await swipe(other, 50);
      await eventually(tp, async () => (await shift(other)) === "translateX(0px)", "the row to close");
      assert.equal(await shift(row), "translateX(0px)");
      assert.equal(await tp.locator(".notif-detail").count(), 0);
    });

    test("the revealed area deletes on its second tap", async () => {
      const row = rowTitled(tp, "note 149");
      await swipe(row, 90);
      await eventually(tp, async () => (await shift(row)) === "translateX(-80px)", "the row to open");
      const area = row.locator("xpath=..").locator(".notif-swipe-delete");
      await area.tap();
      await eventually(tp, async () => (await area.textContent()) === "sure?", "the area to arm");
      assert.equal(await hasClass(area, "confirm"), true);
      await area.tap();
      await row.waitFor({ state: "detached" });
      assert.equal((await requestsTo(server, "DELETE", `/api/v1/notifications/${sent[148]}`)).length, 1);
    });

    test("a tap opens a row; a tap on an open row closes it", async () => {
      const row = rowTitled(tp, "note 147");
      await swipe(row, 80);
      await eventually(tp, async () => (await shift(row)) === "translateX(-80px)", "the row to open");
      await row.tap();
      await eventually(tp, async () => (await shift(row)) === "translateX(0px)", "the row to close");
      assert.equal(await tp.locator(".notif-detail").count(), 0);
      await row.tap();
      await tp.locator(".notif-detail h3", { hasText: "note 147" }).waitFor();
    });
  });

  test("no page error and no Content-Security-Policy violation", async () => {
    assert.deepEqual(await world.browser.violations(), []);
    assert.deepEqual(world.browser.pageErrors, []);
  });
});
