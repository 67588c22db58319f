// Session restore across a restart of the app, and the reconnect overlay.
// Local storage belongs to the page's origin, so the restart keeps the port,
// the browser profile and the data folder.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchApp, skipReason, targetOf } from "../lib/fixture.mjs";
import { card, fillAdvanced, generateKey, saveSnippet, seedHost, showHosts } from "../lib/hosts.mjs";
import { answerHostKey, appCall, eventually, quickConnect, runCommand, waitForScreen } from "../lib/page.mjs";
import { drag, pane, tabOf, workspaceTab } from "../lib/panes.mjs";
import { parseJson } from "../lib/json.mjs";
import { startEmptyPasswordSshd, startSshd } from "../lib/rig.mjs";
import { checkLayout } from "../lib/layout.mjs";

const needed = [
  "ssh_connect",
  "ssh_connect_host",
  "ssh_disconnect",
  "vault_list_hosts",
  "vault_save_host",
  "vault_delete_host",
  "keys_list",
  "keys_generate",
  "snippet_list",
  "snippet_save",
];
const passphrase = "pp-secret-e2e";

/**
 * The layout snapshot the page keeps in local storage.
 * @typedef {{ tabs: { title: string, reconnect: { kind: string,
 *   request?: { password?: string | null, keyPassphrase?: string | null } } }[], activeIndex: number }} StoredLayout
 */

/**
 * The layout snapshot out of the page's local storage; undefined until the
 * page has written one (it waits for a pause in the changes).
 * @param {string} stored the local storage as one JSON object
 * @returns {StoredLayout | undefined}
 */
function storedLayout(stored) {
  /** @type {Record<string, string>} */
  const storage = parseJson(stored);
  const text = storage["corvane.layout"];
  return text === undefined ? undefined : parseJson(text);
}

describe("session restore and reconnect", () => {
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-e2e-data-"));
  const profileDir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-e2e-profile-"));
  /** @type {import("../lib/rig.mjs").Sshd} sshd that lets its user in without a password */
  let open;
  /** @type {import("../lib/rig.mjs").Sshd} sshd with the rig's password user */
  let pw;
  /** @type {Awaited<ReturnType<typeof launchApp>>["app"]} */
  let app;
  /** @type {Awaited<ReturnType<typeof launchApp>>["browser"]} */
  let browser;
  /** @type {import("../lib/page.mjs").Page} */
  let page;
  let skip = "";
  /** @type {(cmd: string, args?: Record<string, unknown>) => Promise<unknown>} */
  const call = (cmd, args = {}) => appCall(page, app, cmd, args);
  const world = { call };

  /** @param {number} [port] the earlier run's, to restart on it */
  async function launch(port) {
    ({ app, browser, page } = await launchApp({ dataHome, profileDir, port }));
  }
  async function shutdown() {
    await browser.close();
    await app.stop();
  }
  /** The tab (ungrouped) whose title is given. */
  const titled = (/** @type {string} */ title) =>
    page.locator(".tab-strip .session-tab", {
      has: page.locator(".tab-title", { hasText: new RegExp(`^${title.replace(/[.@]/g, "\\$&")}$`) }),
    });
  /** The reconnect overlay of the pane that is shown (the active tab's). */
  const shownOverlay = () =>
    page.locator(".pane").filter({ visible: true }).locator(".reconnect-overlay", { hasText: "Connection lost" });
  const storageText = () => page.evaluate(() => JSON.stringify({ ...localStorage }));

  before(async () => {
    open = await startEmptyPasswordSshd();
    pw = await startSshd();
    await launch();
    skip = await skipReason(page, app, needed);
  });
  after(async () => {
    await browser?.close().catch(() => {});
    await app?.stop();
    await open?.stop();
    await pw?.stop();
    fs.rmSync(dataHome, { recursive: true, force: true });
    fs.rmSync(profileDir, { recursive: true, force: true });
  });

  /** @type {{ titles: string[], widths: number[], activeIndex: number }} */
  let layoutBefore;

  test("the layout is saved while working, without session ids or secrets", async (t) => {
    if (skip) return t.skip(skip);
    const key = await generateKey(world, pw, "locked", passphrase);
    const again = await saveSnippet(world, "again", "echo reconnected-$((6*7))");
    await seedHost(world, { name: "Pw", sshd: pw, password: pw.password, reconnectSnippetId: again.id });
    await seedHost(world, { name: "Locked", sshd: pw, auth: { type: "key", keyId: key.id } });
    const doomed = await seedHost(world, { name: "Doomed", sshd: pw, password: pw.password });

    await showHosts(page);
    await card(page, "Doomed").click();
    await answerHostKey(page, true);
    await titled("Doomed").waitFor();
    await showHosts(page);
    await card(page, "Locked").click();
    await page.locator(".modal input[type=password]").fill(passphrase);
    await page.locator(".modal input[type=password]").press("Enter");
    await titled("Locked").waitFor({ timeout: 20000 });

    const form = await fillAdvanced(page, {
      host: "127.0.0.1",
      port: pw.port,
      username: pw.user,
      password: pw.password,
    });
    await form.locator("button[type=submit]").click();
    await titled(`${pw.user}@127.0.0.1`).waitFor({ timeout: 20000 });

    for (const trust of [true, false]) {
      await showHosts(page);
      await quickConnect(page, targetOf(open));
      if (trust) await answerHostKey(page, true);
      await page.waitForSelector(".session-tab.selected", { timeout: 20000 });
    }
    const openTitle = `${open.user}@127.0.0.1`;
    const [e1, e2] = await page
      .locator(".tab-strip .session-tab", { hasText: openTitle })
      .evaluateAll((els) => els.map((el) => Number(el.dataset.dropTab)));
    await drag(page, tabOf(page, e2), tabOf(page, e1));
    await workspaceTab(page).waitFor();
    const area = await page.locator(".session-area").boundingBox();
    const handle = await page.locator('.divider[data-path=""]').boundingBox();
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(area.x + area.width * 0.3, handle.y + handle.height / 2, { steps: 6 });
    await page.mouse.up();
    const widths = [(await pane(page, e1).boundingBox()).width, (await pane(page, e2).boundingBox()).width];

    await showHosts(page);
    await card(page, "Pw").click();
    await titled("Pw").waitFor({ timeout: 20000 });
    await runCommand(page, "echo first-run");
    await waitForScreen(page, /^first-run$/m, 15000);
    await call("vault_delete_host", { id: doomed.id });

    // The snapshot follows the last change by half a second.
    await eventually(page, async () => storedLayout(await storageText())?.tabs.length === 6, "the layout snapshot");
    const stored = await storageText();
    const layout = storedLayout(stored);
    assert.ok(layout, "a layout snapshot");
    assert.equal(layout.tabs.length, 6);
    assert.ok(!stored.includes(pw.password), "no password");
    assert.ok(!stored.includes(passphrase), "no passphrase");
    assert.ok(!/sessionId/.test(stored), "no session id");
    for (const tab of layout.tabs)
      assert.deepEqual(
        Object.keys(tab).filter((k) => !["reconnect", "title", "themeId"].includes(k)),
        [],
      );
    layoutBefore = { titles: layout.tabs.map((tab) => tab.title), widths, activeIndex: layout.activeIndex };
  });

  test("after a restart the tabs come back with fresh connections, keeping titles, split and active tab", async (t) => {
    if (skip) return t.skip(skip);
    const port = app.port;
    await shutdown();
    await launch(port);

    const titles = layoutBefore.titles;
    await eventually(
      page,
      async () =>
        (await page.locator(".status-connecting").count()) === 0 &&
        (await page.locator(".pane").count()) === titles.length,
      "the restore to settle",
      30000,
    );
    assert.equal(await page.textContent(".session-tab.selected .tab-title"), titles[layoutBefore.activeIndex]);
    assert.equal(await page.locator(".modal").count(), 0, "no prompt at start-up");
    assert.equal(await page.locator(".hostkey-modal").count(), 0);
    for (const title of ["Locked", "Doomed", `${pw.user}@127.0.0.1`]) {
      assert.equal(await titled(title).locator(".status-error").count(), 1, `${title} waits in error`);
    }
    assert.equal(await titled("Pw").locator(".status-connected").count(), 1);
    assert.match(await workspaceTab(page).textContent(), /Workspace \(2\)/);

    await runCommand(page, "echo restored-$((6*7))");
    await waitForScreen(page, /^restored-42$/m, 15000);

    await page.click(".workspace-tab");
    const panes = page.locator(".pane.tiled").filter({ visible: true });
    assert.equal(await panes.count(), 2);
    const widths = [(await panes.nth(0).boundingBox()).width, (await panes.nth(1).boundingBox()).width].sort(
      (a, b) => a - b,
    );
    const before = [...layoutBefore.widths].sort((a, b) => a - b);
    assert.ok(
      Math.abs(widths[0] - before[0]) < 4 && Math.abs(widths[1] - before[1]) < 4,
      `split ${widths.join()} kept (${before.join()})`,
    );
    assert.equal(await page.locator(".pane.tiled .status-connected").count(), 2);

    // The tabs that wait for the user have no session of the back end: nothing was sent for
    // them (their placeholder ids are negative), while the live ones were told their size.
    for (const cmd of ["ssh_resize", "ssh_write"]) {
      const stray = browser.sent(cmd).filter((c) => !(Number(c.args.sessionId) > 0));
      assert.deepEqual(stray, [], `${cmd} sent for a tab without a session`);
    }
    assert.ok(browser.sent("ssh_resize").length > 0);
  });

  test("Reconnect asks for the passphrase, reports a host that is gone, and asks for a password not kept", async (t) => {
    if (skip) return t.skip(skip);
    await titled("Locked").click();
    await shownOverlay().locator("button", { hasText: "Reconnect" }).click();
    const dialog = page.locator(".modal", { hasText: "Key passphrase" });
    await dialog.locator("input[type=password]").fill(passphrase);
    await dialog.locator("input[type=password]").press("Enter");
    await titled("Locked").locator(".status-connected").waitFor({ timeout: 20000 });
    await runCommand(page, "echo locked-back");
    await waitForScreen(page, /^locked-back$/m, 15000);

    await titled("Doomed").click();
    await shownOverlay().locator("button", { hasText: "Reconnect" }).click();
    await shownOverlay().locator(".connect-error").waitFor();
    assert.equal(await shownOverlay().locator(".connect-error").textContent(), "Saved host not found in the vault.");

    const typed = `${pw.user}@127.0.0.1`;
    await titled(typed).click();
    await shownOverlay().locator("button", { hasText: "Reconnect" }).click();
    const form = shownOverlay().locator(".advanced-form");
    assert.equal(await form.locator('input[placeholder="host"]').inputValue(), "127.0.0.1");
    assert.equal(await form.locator('input[placeholder="port"]').inputValue(), String(pw.port));
    assert.equal(await form.locator('input[placeholder="username"]').inputValue(), pw.user);
    assert.equal(await form.locator('input[placeholder="password"]').inputValue(), "");
    await form.locator('input[placeholder="password"]').fill(pw.password);
    await form.locator("button[type=submit]").click();
    await titled(typed).locator(".status-connected").waitFor({ timeout: 20000 });
  });

  test("a killed shell brings up the overlay; Reconnect works and runs the reconnect snippet", async (t) => {
    if (skip) return t.skip(skip);
    await titled("Pw").click();
    await runCommand(page, "kill -9 $$");
    const overlay = shownOverlay();
    await overlay.waitFor({ timeout: 15000 });
    await titled("Pw").locator(".status-closed").waitFor();
    await checkLayout(page, "reconnect-overlay");
    await overlay.locator("button", { hasText: "Reconnect" }).click();
    await titled("Pw").locator(".status-connected").waitFor({ timeout: 20000 });
    await waitForScreen(page, /^reconnected-42$/m, 15000);
  });

  test("local storage never holds a session id, a non-empty password or a passphrase", async (t) => {
    if (skip) return t.skip(skip);
    await page.waitForTimeout(800);
    const stored = await storageText();
    assert.ok(!stored.includes(pw.password));
    assert.ok(!stored.includes(passphrase));
    assert.ok(!/sessionId/.test(stored));
    const layout = storedLayout(stored);
    assert.ok(layout, "a layout snapshot");
    const requests = layout.tabs.filter((tab) => tab.reconnect.kind === "adhoc").map((tab) => tab.reconnect.request);
    assert.ok(requests.every((r) => !r.password && !r.keyPassphrase));
  });

  test("with restore on launch switched off nothing is restored", async (t) => {
    if (skip) return t.skip(skip);
    await page.evaluate(() => localStorage.setItem("corvane.restoreOnLaunch", "off"));
    const connects = () => browser.sent("ssh_connect").length + browser.sent("ssh_connect_host").length;
    const before = connects();
    await page.reload();
    await page.waitForSelector(".home-search input");
    await page.waitForTimeout(1500);
    assert.equal(await page.locator(".session-tab").count(), 0);
    assert.equal(connects(), before);
  });

  test("no page error and no Content-Security-Policy violation", async (t) => {
    if (skip) return t.skip(skip);
    assert.deepEqual(await browser.violations(), []);
    assert.deepEqual(browser.pageErrors, []);
  });
});
