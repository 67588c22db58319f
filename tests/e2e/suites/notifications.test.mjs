// The Notifications view against the test account server and a real sshd:
// signed out, the unread badge, paging, mark-read and deletion on desktop,
// swiping rows on a touch device (a second browser on the same app), Markdown
// bodies, and the preview of a file notification with "Open File".
// Notifications come through the server's notify/send with an API key made in
// the page; the page's timers run on playwright's clock.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { requestsTo, signInThroughPage, startAccountServer, useAccountServer } from "../lib/account.mjs";
import { iPadUserAgent, openBrowser } from "../lib/browser.mjs";
import { skipReason, startWorld } from "../lib/fixture.mjs";
import { generateKey, seedHost, showHosts } from "../lib/hosts.mjs";
import { eventually, openPage } from "../lib/page.mjs";
import { hasClass } from "../lib/panel.mjs";
import { connectionsTo, sftpPane, shownPanel, startBeacon, testUser, writeTree } from "../lib/sftp.mjs";
import { reshowView, showView } from "../lib/views.mjs";
import { checkLayout } from "../lib/layout.mjs";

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

  /** @type {import("../lib/rig.mjs").Sshd} */
  let sshd;
  /** @type {Awaited<ReturnType<typeof startBeacon>>} */
  let beacon;
  /** The folder of the file notifications' files, in the rig user's home. */
  let files = "";
  /** The saved host whose key has a passphrase. */
  let lockedHostId = "";
  let readsMissing = "";

  before(async () => {
    world = await startWorld({
      servers: 0,
      passwordServers: 1,
      // The rig's host key is known, so no connection here asks about it.
      prepareData(dataDir, [rig]) {
        const [type, blob] = fs.readFileSync(rig.hostKeyPub, "utf8").split(" ");
        fs.writeFileSync(path.join(dataDir, "known_hosts"), `[127.0.0.1]:${rig.port} ${type} ${blob}\n`, {
          mode: 0o600,
        });
      },
    });
    page = world.page;
    [sshd] = world.sshds;
    server = await startAccountServer();
    beacon = await startBeacon();
    await page.clock.install();
    await useAccountServer(world, server);
    await server.addUser({ ...user, emailVerified: true });

    const owner = await testUser();
    files = path.join(owner.home, `e2e-notifications-${process.pid}`);
    fs.rmSync(files, { recursive: true, force: true });
    writeTree(files, { "notes.md": "# Notes\n\nSome *emphasis* here.\n", "zero.txt": Buffer.from("ab\0cd\n") }, owner);
    await seedHost(world, { name: "rig", sshd, password: sshd.password });
    const key = await generateKey(world, sshd, "locked-key", "locked-passphrase");
    ({ id: lockedHostId } = await seedHost(world, { name: "locked", sshd, auth: { type: "key", keyId: key.id } }));
    await showHosts(page);
    readsMissing = await skipReason(page, world.app, ["sftp_read_file"]);
  });
  after(async () => {
    await world?.stop();
    await server?.stop();
    await beacon?.close();
    if (files) fs.rmSync(files, { recursive: true, force: true });
  });

  /**
   * Sends a notification and opens it from a freshly loaded list.
   * @param {{ title: string, body?: string, kind?: string, payload?: string }} note
   */
  async function openNew(note) {
    await notify(note);
    await reshowView(page, "Notifications");
    await rowTitled(page, note.title).click();
    await page.locator(".notif-detail h3", { hasText: new RegExp(`^${note.title}$`) }).waitFor();
    return page.locator(".notif-detail");
  }
  const back = () => page.locator(".notifications-view button", { hasText: "back" }).click();
  /**
   * Waits for the preview of a file notification; answers its hint, or null when it shows the file.
   * @param {Locator} detail
   */
  async function previewHint(detail) {
    const box = detail.locator(".notif-sftp-box");
    await eventually(
      page,
      async () => (await box.locator(".hint", { hasText: "loading file…" }).count()) === 0,
      "the preview",
    );
    const hint = box.locator("> .hint");
    return (await hint.count()) > 0 ? hint.first().textContent() : null;
  }

  test("signed out, the view points to Settings → Account and asks the server nothing", async () => {
    await showView(page, "Notifications");
    const view = page.locator(".notifications-view");
    await view.locator(".hint", { hasText: "Sign in to receive push notifications on this device." }).waitFor();
    await checkLayout(page, "notifications-signed-out");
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
    await checkLayout(page, "notifications-list");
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
    const timeAt = () => row.locator(".notif-time").evaluate((el) => el.getBoundingClientRect().left);
    const before = await timeAt();
    await button.click();
    assert.equal(await button.textContent(), "sure?");
    // Armed, the button keeps its width: the time beside it stays where it was.
    assert.equal(await timeAt(), before);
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

  test("a Markdown body shows without script, loads nothing and opens its https link with the opener", async () => {
    const detail = await openNew({
      title: "markdown body",
      body: [
        "Hello **there**",
        "",
        `<script>fetch("${beacon.url}/script")</script>`,
        `<img src="${beacon.url}/img.png" onerror="fetch('${beacon.url}/onerror')">`,
        "",
        `![beacon](${beacon.url}/markdown.png)`,
        "",
        "[site](https://example.com/notes)",
      ].join("\n"),
    });
    const body = detail.locator(".notif-detail-body");
    assert.equal(await body.locator("strong").textContent(), "there");
    for (const selector of ["script", "[onerror]"]) assert.equal(await detail.locator(selector).count(), 0);
    await body.locator("a", { hasText: "site" }).click();
    await eventually(
      page,
      async () => /** @type {string[]} */ (await world.call("test_opened")).includes("https://example.com/notes"),
      "the link at the opener",
    );
    await page.waitForTimeout(300);
    assert.equal(beacon.hits(), 0);
    await back();
  });

  test("a file notification's payload: no box without a path; an unknown host; a key with a passphrase", async () => {
    let detail = await openNew({ title: "no path", kind: "sftp", payload: "sftp://rig" });
    assert.equal(await detail.locator(".notif-sftp-box").count(), 0);
    await back();

    detail = await openNew({ title: "unknown host", kind: "sftp", payload: "sftp://nosuch/tmp/x.md" });
    assert.equal(await detail.locator(".notif-sftp-place").textContent(), "nosuch:/tmp/x.md");
    assert.equal(await previewHint(detail), 'preview unavailable: Error: host "nosuch" not found');
    await back();

    const refusal = await world
      .call("ssh_connect_sftp_host", { windowLabel: "e2e", hostId: lockedHostId, keyPassphrase: null })
      .then(
        () => "connected",
        (/** @type {Error} */ e) => e.message,
      );
    assert.notEqual(refusal, "connected");
    detail = await openNew({ title: "locked host", kind: "sftp", payload: `locked${files}/notes.md` });
    assert.equal(await previewHint(detail), `preview unavailable: ${refusal}`);
    assert.equal(await page.locator(".modal").count(), 0);
    await back();
  });

  test("leaving a file notification's detail disconnects the preview's session", async () => {
    const connects = () => world.browser.sent("ssh_connect_sftp_host").length;
    const disconnects = () => world.browser.sent("ssh_disconnect").length;
    const [c0, d0] = [connects(), disconnects()];
    const detail = await openNew({ title: "leave me", kind: "sftp", payload: `sftp://rig${files}/notes.md` });
    await previewHint(detail);
    await eventually(page, async () => (await connectionsTo(sshd.port)) === 1, "the preview's connection");
    assert.equal(connects(), c0 + 1);
    await back();
    await eventually(page, () => Promise.resolve(disconnects() === d0 + 1), "the disconnect");
    await eventually(page, async () => (await connectionsTo(sshd.port)) === 0, "no connection left");
  });

  test("a file notification previews its Markdown, by name or address; Open File shows it in the SFTP view", async (t) => {
    if (readsMissing) return t.skip(readsMissing);
    let detail = await openNew({ title: "zero byte", kind: "sftp", payload: `sftp://rig${files}/zero.txt` });
    assert.equal(await previewHint(detail), "preview unavailable: Error: binary file, preview unavailable");
    await back();

    detail = await openNew({ title: "by address", kind: "sftp", payload: `127.0.0.1${files}/notes.md` });
    await detail.locator(".notif-sftp-box .viewer-markdown h1", { hasText: "Notes" }).waitFor();
    await back();

    detail = await openNew({ title: "by name", kind: "sftp", payload: `sftp://rig${files}/notes.md` });
    assert.equal(await detail.locator(".notif-sftp-place").textContent(), `rig:${files}/notes.md`);
    const markdown = detail.locator(".notif-sftp-box .viewer-markdown");
    await markdown.locator("h1", { hasText: "Notes" }).waitFor();
    assert.equal(await markdown.locator("em").textContent(), "emphasis");
    await checkLayout(page, "notifications-file-detail");
    await detail.locator("button", { hasText: /^Open File$/ }).click();
    const viewer = page.locator(".viewer-modal");
    await viewer.waitFor({ timeout: 20000 });
    assert.equal(await viewer.locator(".viewer-title").textContent(), "notes.md");
    await viewer.locator(".viewer-markdown h1", { hasText: "Notes" }).waitFor();
    assert.equal(await sftpPane(page, "right").locator(".pane-title").textContent(), "rig");
    assert.equal(await shownPanel(page).count(), 1);
    await page.keyboard.press("Escape");
    await viewer.waitFor({ state: "detached" });
  });

  test("no page error, and no policy violation but the hostile body's refused loads and handler", async () => {
    // Parsing the body to sanitise it fires its image's error event, whose inline handler the policy refuses.
    const refused = (/** @type {string} */ v) =>
      v.includes(beacon.url) || /inline event handler|script-src-attr/.test(v);
    const others = (await world.browser.violations()).filter((v) => !refused(v));
    assert.deepEqual(others, []);
    assert.deepEqual(world.browser.pageErrors, []);
  });
});
