// The Settings view's "Account" page against the test account server:
// registration with the code and its countdown (on playwright's clock),
// sign-in and out, a held sign-in, sync, push, API keys and deletion. The app
// starts with a push device token in settings.json.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { requestsTo, showAccount, startAccountServer, useAccountServer } from "../lib/account.mjs";
import { startWorld } from "../lib/fixture.mjs";
import { card, showHosts } from "../lib/hosts.mjs";
import { eventually } from "../lib/page.mjs";
import { hasClass } from "../lib/panel.mjs";
import { tableRows } from "../lib/views.mjs";
import { checkLayout } from "../lib/layout.mjs";

/** @typedef {import("../lib/page.mjs").Page} Page */

const deviceToken = "dev-0123456789abcdefghij-tail8";
const newUser = { email: "new-user@example.org", password: "first-password" };
const verifiedUser = { email: "verified@example.org", password: "right-password", token: "verified-seed-token" };

/**
 * A saved host as the server keeps it.
 * @param {string} name
 */
const hostRecord = (name) => ({
  id: `id-${name}`,
  name,
  host: `${name}.example`,
  port: 22,
  username: "deploy",
  auth: { type: "password" },
});

/** A time after anything the app has written so far. */
const later = () => new Date(Date.now() + 60_000).toISOString();

describe("account page", () => {
  /** @type {import("../lib/fixture.mjs").World} */
  let world;
  /** @type {import("../lib/account.mjs").AccountServer} */
  let server;
  /** @type {Page} */
  let page;

  /** @param {string} text */
  const button = (text) => page.locator(".account-page button", { hasText: new RegExp(`^${text}$`) });
  /** @param {string} text */
  const toggle = (text) => page.locator(".account-toggle button", { hasText: new RegExp(`^${text}$`) });
  const mainError = () => page.locator(".account-page > .connect-error");
  const section = (/** @type {string} */ title) =>
    page.locator(".account-page .account-section", { has: page.locator("h3", { hasText: title }) });

  const hostLists = () => world.browser.sent("vault_list_hosts").length;
  /**
   * Waits for the account page itself to have asked for the hosts again.
   * @param {number} before
   */
  const reloadsHosts = (before) =>
    eventually(page, () => Promise.resolve(hostLists() > before), "the page to reload its hosts");

  /** @param {string} email */
  async function signedIn(email) {
    await page.locator(".account-page h3", { hasText: new RegExp(`^${email}$`) }).waitFor();
  }

  before(async () => {
    world = await startWorld({
      servers: 0,
      prepareData(dataDir) {
        const settings = { serverUrl: "https://api.corvane.app", email: null, emailVerified: false, deviceToken };
        fs.writeFileSync(path.join(dataDir, "settings.json"), JSON.stringify(settings), { mode: 0o600 });
      },
    });
    page = world.page;
    server = await startAccountServer();
    // Installed before the reload, so every timer of the page runs on it; time flows until paused.
    await page.clock.install();
    await useAccountServer(world, server);
  });
  after(async () => {
    await world?.stop();
    await server?.stop();
  });

  test("registering shows the code form with a countdown; the server's code signs the account in", async () => {
    await showAccount(page);
    await toggle("register").click();
    assert.equal(await hasClass(toggle("register"), "active"), true);
    await page.fill('.account-page input[placeholder="email"]', newUser.email);
    await page.fill('.account-page input[placeholder="password (min 8 chars)"]', newUser.password);
    await page.clock.pauseAt(Date.now() + 1000);
    await button("create account").click();

    await page.locator(".account-page h3", { hasText: "Verify your email" }).waitFor();
    assert.match(await page.locator(".account-page .hint").first().innerText(), /^We sent a 6-digit code to new-user@/);
    const resend = page.locator(".account-page button", { hasText: /^resend code/ });
    assert.equal(await resend.textContent(), "resend code (60s)");
    assert.equal(await resend.isDisabled(), true);
    await checkLayout(page, "account-verify");
    await page.clock.runFor(1000);
    assert.equal(await resend.textContent(), "resend code (59s)");
    await page.clock.runFor(58_000);
    assert.equal(await resend.textContent(), "resend code (1s)");
    assert.equal(await resend.isDisabled(), true);
    await page.clock.runFor(1000);
    assert.equal(await resend.textContent(), "resend code");
    assert.equal(await resend.isDisabled(), false);
    await page.clock.resume();

    await resend.click();
    await eventually(page, async () => (await resend.textContent()) !== "resend code", "the countdown to restart");
    assert.equal((await requestsTo(server, "POST", "/api/v1/auth/resend-code")).length, 1);

    const verify = button("verify");
    const code = page.locator('.account-page input[placeholder="6-digit code"]');
    // The field takes six characters before it drops the non-digits.
    await code.fill("12-34-56");
    assert.equal(await code.inputValue(), "1234");
    assert.equal(await verify.isDisabled(), true);
    await code.fill("12345678");
    assert.equal(await code.inputValue(), "123456");
    assert.equal(await verify.isDisabled(), false);
    await code.fill(await server.code(newUser.email));
    await verify.click();
    await signedIn(newUser.email);
    assert.equal(await page.locator(".account-page", { hasText: "not verified" }).count(), 0);
  });

  test("Sync now: up to date with nothing on either side, then a newer copy on the server is pulled", async () => {
    await showAccount(page);
    const hint = section("Synchronization").locator(".hint");
    assert.equal(await hint.textContent(), "Never synced. Sync uploads/downloads your saved hosts (last write wins).");
    await button("Sync now").click();
    await page.locator(".sync-message", { hasText: "Already up to date." }).waitFor();
    await eventually(page, async () => (await hint.textContent())?.startsWith("Last sync: "), "the last sync time");
    /** @type {{ lastSyncAt: string }} */
    const status = /** @type {any} */ (await world.call("account_status"));
    const local = await page.evaluate((t) => new Date(t).toLocaleString(), status.lastSyncAt);
    assert.equal(await hint.textContent(), `Last sync: ${local}`);

    const [get] = await requestsTo(server, "GET", "/api/v1/sync/hosts");
    const bearer = get.headers.find(([k]) => k.toLowerCase() === "authorization")?.[1] ?? "";
    await server.seedCollection(bearer.replace(/^Bearer /, ""), "hosts", [hostRecord("pulled-one")], later());
    const lists = hostLists();
    await button("Sync now").click();
    await page.locator(".sync-message", { hasText: "Pulled 1 host(s) from the server." }).waitFor();
    await reloadsHosts(lists);
    await showHosts(page);
    await card(page, "pulled-one").waitFor();
  });

  test("signing out shows the sign-in form in the last mode; a wrong password shows the server's text", async () => {
    await showAccount(page);
    await button("sign out").click();
    await page.locator(".account-toggle").waitFor();
    assert.equal(await hasClass(toggle("sign in"), "active"), true);
    assert.equal(await section("Synchronization").count(), 0);

    await page.fill('.account-page input[placeholder="email"]', newUser.email);
    await page.fill('.account-page input[placeholder="password"]', "wrong-password");
    await page.locator(".account-fields button.primary").click();
    await mainError().waitFor();
    assert.equal(await mainError().textContent(), "invalid email or password");
  });

  test("a second Enter while the sign-in is held sends nothing; a verified account signs in at once and pulls", async () => {
    await server.addUser({ ...verifiedUser, emailVerified: true });
    await server.seedCollection(verifiedUser.token, "hosts", [hostRecord("pulled-two")], later());
    await showAccount(page);
    const sentBefore = world.browser.sent("account_login").length;
    const lists = hostLists();
    const loggedBefore = (await requestsTo(server, "POST", "/api/v1/auth/login")).length;
    await server.hold("POST", "/api/v1/auth/login");
    await page.fill('.account-page input[placeholder="email"]', verifiedUser.email);
    const password = page.locator('.account-page input[placeholder="password"]');
    await password.fill(verifiedUser.password);
    await password.press("Enter");
    await eventually(
      page,
      async () => (await requestsTo(server, "POST", "/api/v1/auth/login")).length === loggedBefore + 1,
      "the sign-in to reach the server",
    );
    await password.press("Enter");
    await page.waitForTimeout(500);
    assert.equal(world.browser.sent("account_login").length, sentBefore + 1);
    assert.equal((await requestsTo(server, "POST", "/api/v1/auth/login")).length, loggedBefore + 1);
    await server.release("POST", "/api/v1/auth/login");

    await signedIn(verifiedUser.email);
    assert.equal(await page.locator(".account-page", { hasText: "Verify your email" }).count(), 0);
    assert.equal(await page.locator(".account-page button", { hasText: /^resend code/ }).count(), 0);
    // The sign-in pulled the hosts without an event; the page asks for them itself.
    await reloadsHosts(lists);
    await showHosts(page);
    await card(page, "pulled-two").waitFor();
  });

  test("API keys: a new key shows once and comes first; a revoked one is greyed and struck through", async () => {
    await showAccount(page);
    const keys = section("API Keys");
    const name = keys.locator('input[placeholder="key name (e.g. ci-server)"]');
    await name.fill("older");
    await name.press("Enter");
    await keys.locator(".keys-table tbody tr").first().waitFor();
    await name.fill(" ci-server ");
    await keys.locator("button", { hasText: /^Create key$/ }).click();
    const notice = keys.locator(".key-created");
    await notice.locator(".hint", { hasText: '"ci-server"' }).waitFor();
    assert.equal(
      await notice.locator(".hint").textContent(),
      'Key "ci-server" created — it is shown only once, copy it now:',
    );
    const secret = (await notice.locator(".secret-box").textContent()) ?? "";
    assert.match(secret, /^cvk_/);
    assert.equal(await name.inputValue(), "");
    // The button keeps its width when its word changes: the key beside it keeps its own.
    const boxWidth = () => notice.locator(".secret-box").evaluate((el) => el.getBoundingClientRect().width);
    const wide = await boxWidth();
    await notice.locator("button", { hasText: /^copy$/ }).click();
    await notice.locator("button", { hasText: /^copied$/ }).waitFor();
    assert.equal(await world.call("test_clipboard", {}), secret);
    assert.equal(await boxWidth(), wide);

    const table = keys.locator(".keys-table");
    const rows = await tableRows(table);
    assert.deepEqual(
      rows.map((r) => [r[0], r[2], r[3]]),
      [
        ["ci-server", "—", "×"],
        ["older", "—", "×"],
      ],
    );
    assert.doesNotMatch(await table.innerText(), /cvk_/);
    await checkLayout(page, "account-api-keys");
    // At 800×600 the names show whole beside the two dates, each date cut only as far as it must.
    const size = page.viewportSize();
    await page.setViewportSize({ width: 800, height: 600 });
    await page.waitForTimeout(300);
    const cut = await table
      .locator("tbody td:first-child")
      .evaluateAll((tds) => tds.filter((td) => td.scrollWidth > td.clientWidth + 1).map((td) => td.textContent));
    assert.deepEqual(cut, []);
    const inCard = await table.evaluate((el) => {
      const card = /** @type {Element} */ (el.closest(".account-section")).getBoundingClientRect();
      return el.getBoundingClientRect().right <= card.right;
    });
    assert.ok(inCard, "the table stays inside its card");
    if (size) await page.setViewportSize(size);

    await table.locator("tbody tr").first().locator('button[title="revoke"]').click();
    const revoked = table.locator("tbody tr.revoked");
    await revoked.waitFor();
    assert.equal(await revoked.count(), 1);
    const cells = await revoked.locator("td").allTextContents();
    assert.equal(cells[0], "ci-server");
    assert.equal(cells[3], "revoked");
    const style = await revoked
      .locator("td")
      .first()
      .evaluate((el) => getComputedStyle(el).textDecorationLine);
    assert.equal(style, "line-through");
  });

  test("push: the stored device token is registered at sign-in, copied, and withdrawn; Enable Push stays unregistered", async () => {
    await showAccount(page);
    const push = section("Push Notifications");
    await push.locator(".hint", { hasText: "This device is registered for push notifications." }).waitFor();
    const box = push.locator(".secret-box");
    assert.equal(await box.textContent(), `${deviceToken.slice(0, 12)}…${deviceToken.slice(-8)}`);
    assert.equal(await box.getAttribute("title"), deviceToken);
    await checkLayout(page, "account-signed-in");
    const registered = await requestsTo(server, "POST", "/api/v1/devices/register");
    assert.ok(registered.length >= 1);

    await push.locator("button", { hasText: /^copy$/ }).click();
    await push.locator("button", { hasText: /^copied$/ }).waitFor();
    assert.equal(await world.call("test_clipboard", {}), deviceToken);

    await push.locator("button", { hasText: /^Disable push$/ }).click();
    const unregistered = push.locator(".hint", { hasText: "Not registered — or not supported on this platform." });
    await unregistered.waitFor();
    assert.equal((await requestsTo(server, "DELETE", `/api/v1/devices/${deviceToken}`)).length, 1);

    const enable = push.locator("button", { hasText: /^Enable Push$/ });
    await enable.click();
    await eventually(page, () => Promise.resolve(world.browser.sent("push_register").length === 1), "push_register");
    await eventually(page, async () => !(await enable.isDisabled()), "the answer to push_register");
    await unregistered.waitFor();
    assert.equal(await push.locator(".connect-error").count(), 0);
  });

  test("deleting: a failed reply keeps the account and shows in the dialog; then it is deleted", async () => {
    await showAccount(page);
    await server.inject("DELETE", "/api/v1/me", 500);
    await page.locator(".account-page button.danger-link").click();
    const dialog = page.locator(".modal.account-delete");
    await dialog.locator("h3", { hasText: "Delete account?" }).waitFor();
    await dialog.locator("button.danger-btn").click();
    await dialog.locator(".connect-error").waitFor();
    assert.equal(await dialog.locator(".connect-error").textContent(), "server error (500 Internal Server Error)");
    /** @type {{ loggedIn: boolean }} */
    const status = /** @type {any} */ (await world.call("account_status"));
    assert.equal(status.loggedIn, true);

    await dialog.locator("button.danger-btn").click();
    await dialog.waitFor({ state: "detached" });
    await page.locator(".account-toggle").waitFor();
    assert.equal((await requestsTo(server, "DELETE", "/api/v1/me")).length, 2);
    const login = await fetch(`${server.url}/api/v1/auth/login`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ email: verifiedUser.email, password: verifiedUser.password }),
    });
    assert.equal(login.status, 401);
  });

  test("no page error and no Content-Security-Policy violation", async () => {
    assert.deepEqual(await world.browser.violations(), []);
    assert.deepEqual(world.browser.pageErrors, []);
  });
});
