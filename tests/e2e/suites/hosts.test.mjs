// The Hosts view against real sshd: saved hosts with their editor, connecting
// by password, by a key with a passphrase and through a jump host, the
// on-connect snippet, and the advanced quick connect.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, describe, test } from "node:test";
import { skipReason, startWorld } from "../lib/fixture.mjs";
import {
  card,
  cardAction,
  connectCard,
  createHost,
  fillAdvanced,
  fillEditor,
  generateKey,
  saveEditor,
  saveSnippet,
  seedHost,
  showHosts,
  tabCount,
} from "../lib/hosts.mjs";
import { eventually, runCommand, waitForScreen } from "../lib/page.mjs";
import { checkLayout } from "../lib/layout.mjs";

const needed = [
  "ssh_connect",
  "ssh_connect_host",
  "vault_list_hosts",
  "vault_save_host",
  "vault_delete_host",
  "keys_list",
  "keys_generate",
  "snippet_list",
  "snippet_save",
];

describe("hosts view", () => {
  /** @type {import("../lib/fixture.mjs").World} */
  let world;
  let skip = "";
  /** @type {import("../lib/rig.mjs").Sshd} sshd that also serves as the jump host */
  let jump;
  /** @type {import("../lib/rig.mjs").Sshd} sshd reached through it */
  let target;
  before(async () => {
    world = await startWorld({ servers: 0, passwordServers: 2 });
    [jump, target] = world.sshds;
    skip = await skipReason(world.page, world.app, needed);
  });
  after(async () => {
    await world?.stop();
  });

  test("create, edit with a blank password, search and delete", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    await showHosts(page);
    assert.equal(await page.textContent(".hosts-view .hint"), "No saved hosts yet — create one with “New host”.");

    await createHost(page, {
      name: "Alpha",
      host: "127.0.0.1",
      port: jump.port,
      username: jump.user,
      password: jump.password,
    });
    await card(page, "Alpha").waitFor();
    /** @type {{ password?: string }[]} */
    const [saved] = await world.call("vault_list_hosts");
    assert.equal(saved.password, undefined);
    assert.equal(await card(page, "Alpha").getAttribute("title"), `${jump.user}@127.0.0.1:${jump.port}`);

    // An edit that leaves the password empty keeps the stored one: the host still logs in.
    await card(page, "Alpha").hover();
    await card(page, "Alpha").locator("button[title=Actions]").click();
    await checkLayout(page, "host-card-menu");
    await card(page, "Alpha").locator(".card-menu button", { hasText: "Edit" }).click();
    const editor = page.locator(".host-editor");
    assert.equal(await editor.locator("h3").textContent(), "Edit host");
    const pw = editor.locator("input[type=password]");
    assert.equal(await pw.getAttribute("placeholder"), "password (leave empty to keep)");
    assert.equal(await pw.inputValue(), "");
    await fillEditor(page, { name: "Alpha One" });
    assert.equal(await saveEditor(page), null);
    await connectCard(page, "Alpha One");
    assert.equal(await page.textContent(".session-tab.selected .tab-title"), "Alpha One");

    await seedHost(world, { name: "Doomed Box", sshd: target, password: target.password });
    await showHosts(page);
    await page.fill(".home-search input", "  alpha ONE ");
    await eventually(page, async () => (await page.locator(".host-card").count()) === 1, "one card");
    assert.equal(await page.textContent(".host-card .host-title"), "Alpha One");
    await page.fill(".home-search input", "no-such-host");
    assert.equal(await page.textContent(".hosts-view .hint"), "No hosts match your search.");
    await page.fill(".home-search input", "");

    await cardAction(page, "Doomed Box", "Delete");
    await card(page, "Doomed Box").waitFor({ state: "detached" });
    /** @type {{ name: string }[]} */
    const left = await world.call("vault_list_hosts");
    assert.deepEqual(
      left.map((h) => h.name),
      ["Alpha One"],
    );
  });

  test("a key with a passphrase: the prompt, Cancel, a wrong passphrase, the right one", async (t) => {
    if (skip) return t.skip(skip);
    const { page, browser } = world;
    const key = await generateKey(world, jump, "locked key", "correct horse");
    assert.equal(key.hasPassphrase, true);
    await seedHost(world, { name: "Keyed", sshd: jump, auth: { type: "key", keyId: key.id } });
    await showHosts(page);

    const tabs = await tabCount(page);
    const attempts = () => browser.sent("ssh_connect_host").length;
    const before = attempts();
    await card(page, "Keyed").click();
    const dialog = page.locator(".modal", { hasText: "Key passphrase" });
    await dialog.waitFor();
    assert.equal(await dialog.locator(".hint").textContent(), "Keyed");
    await checkLayout(page, "passphrase-dialog");
    await dialog.locator("button", { hasText: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(attempts(), before);
    assert.equal(await tabCount(page), tabs);

    await card(page, "Keyed").click();
    await dialog.locator("input[type=password]").fill("wrong horse");
    await dialog.locator("input[type=password]").press("Enter");
    await page.locator(".hosts-view .connect-error").waitFor();
    assert.match(await page.textContent(".hosts-view .connect-error"), /^key error: /);
    assert.equal(await tabCount(page), tabs);

    await card(page, "Keyed").click();
    await dialog.locator("input[type=password]").fill("correct horse");
    await dialog.locator("button", { hasText: "Connect" }).click();
    await eventually(page, async () => (await tabCount(page)) > tabs, "the keyed tab", 20000);
    await runCommand(page, "echo keyed-$((40+2))");
    await waitForScreen(page, /^keyed-42$/m, 15000);
  });

  test("jump hosts: the list never offers the host itself, a cycle is refused, a host behind one works", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    await createHost(page, {
      name: "Beta",
      host: "127.0.0.1",
      port: target.port,
      username: target.user,
      password: target.password,
    });
    await checkLayout(page, "hosts-view");
    await cardAction(page, "Beta", "Edit");
    const options = await page.locator('.host-editor select[aria-label="jump host"] option').allTextContents();
    assert.equal(options[0], "jump host: none");
    assert.ok(options.includes("jump host: Alpha One"));
    assert.ok(!options.includes("jump host: Beta"));
    await fillEditor(page, { jump: "jump host: Alpha One" });
    await checkLayout(page, "host-editor");
    assert.equal(await saveEditor(page), null);

    // Alpha One behind Beta would close the loop: the back end's text is shown and the dialog stays.
    await cardAction(page, "Alpha One", "Edit");
    await fillEditor(page, { jump: "jump host: Beta" });
    const refused = await saveEditor(page);
    assert.match(refused, /jump host cycle is not allowed$/);
    await page.locator(".host-editor button", { hasText: "cancel" }).click();

    await connectCard(page, "Beta");
    await runCommand(page, "echo behind-$((6*7))");
    await waitForScreen(page, /^behind-42$/m);
    const jumpLog = fs.readFileSync(`${jump.dir}/sshd.log`, "utf8");
    assert.match(jumpLog, new RegExp(`target 127\\.0\\.0\\.1 port ${target.port}\\b`));
  });

  test("an on-connect snippet runs after the connection", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    await saveSnippet(world, "greet", "echo snippet-$((6*7))-ran");
    await showHosts(page);
    await cardAction(page, "Alpha One", "Edit");
    await fillEditor(page, { onConnect: "on connect: greet" });
    assert.equal(await saveEditor(page), null);
    await connectCard(page, "Alpha One", { trust: false, probe: false });
    await waitForScreen(page, /^snippet-42-ran$/m, 15000);
  });

  test("advanced quick connect: a key file without a path, a key without passphrase, the password", async (t) => {
    if (skip) return t.skip(skip);
    const { page, browser } = world;
    const plainKey = await target.clientKey("plain");

    // The path field is required: the browser refuses the empty form first; the form's own check says why too.
    let form = await fillAdvanced(page, { host: "127.0.0.1", port: target.port, username: target.user, keyPath: "" });
    await checkLayout(page, "advanced-connect");
    const calls = browser.sent("ssh_connect").length;
    await form.locator("button[type=submit]").click();
    assert.equal(
      await form
        .locator('input[placeholder="~/.ssh/id_ed25519"]')
        .evaluate((el) => el instanceof HTMLInputElement && el.validity.valueMissing),
      true,
    );
    await form.evaluate((el) => (el.noValidate = true));
    await form.locator("button[type=submit]").click();
    assert.equal(await form.locator(".connect-error").textContent(), "choose a key file");
    assert.equal(browser.sent("ssh_connect").length, calls);

    // An empty passphrase is sent as null.
    form = await fillAdvanced(page, {
      host: "127.0.0.1",
      port: target.port,
      username: target.user,
      keyPath: plainKey,
      passphrase: "",
    });
    const tabs = await tabCount(page);
    await form.locator("button[type=submit]").click();
    await eventually(page, async () => (await tabCount(page)) > tabs, "the key tab", 20000);
    const sent = browser.sent("ssh_connect").at(-1).args.request;
    assert.deepEqual(sent, {
      host: "127.0.0.1",
      port: target.port,
      username: target.user,
      password: null,
      keyPath: plainKey,
      keyPassphrase: null,
    });
    assert.equal(await page.textContent(".session-tab.selected .tab-title"), `${target.user}@127.0.0.1`);
    await runCommand(page, "echo adv-key-ok");
    await waitForScreen(page, /^adv-key-ok$/m, 15000);

    // A failed password keeps the form as typed; a good one connects and the password is gone.
    form = await fillAdvanced(page, {
      host: "127.0.0.1",
      port: target.port,
      username: target.user,
      password: "not-it",
    });
    await form.locator("button[type=submit]").click();
    await form.locator(".connect-error").waitFor();
    assert.equal(await form.locator(".connect-error").textContent(), "authentication failed");
    assert.equal(await form.locator('input[placeholder="password"]').inputValue(), "not-it");
    await form.locator('input[placeholder="password"]').fill(target.password);
    await form.locator("button[type=submit]").click();
    await eventually(page, async () => (await tabCount(page)) > tabs + 1, "the password tab", 20000);
    assert.equal(browser.sent("ssh_connect").at(-1).args.request.password, target.password);
    await showHosts(page);
    await page.click("text=Advanced quick connect");
    assert.equal(await page.locator('.advanced-form input[placeholder="password"]').inputValue(), "");
  });

  test("no page error and no Content-Security-Policy violation", async (t) => {
    if (skip) return t.skip(skip);
    assert.deepEqual(await world.browser.violations(), []);
    assert.deepEqual(world.browser.pageErrors, []);
  });
});
