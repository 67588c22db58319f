// The Keychain view against the app's key store and a real sshd: generating
// and importing keys, copy with its confirmation, export through the save
// dialog double, deletion, and installing a public key on a saved host.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";
import { skipReason, startWorld } from "../lib/fixture.mjs";
import { card, generateKey, seedHost, showHosts } from "../lib/hosts.mjs";
import { answerHostKey, eventually, runCommand, waitForScreen } from "../lib/page.mjs";
import { reshowView, showView, tableRows } from "../lib/views.mjs";
import { checkLayout } from "../lib/layout.mjs";

const run = promisify(execFile);

const needed = [
  "keys_list",
  "keys_generate",
  "keys_import",
  "keys_delete",
  "keys_export",
  "keys_deploy",
  "known_hosts_list",
  "vault_save_host",
  "ssh_connect_host",
  "test_dialog_answers",
  "test_clipboard",
];

/** @typedef {import("../lib/hosts.mjs").KeyEntry} KeyEntry */

describe("keychain view", () => {
  /** @type {import("../lib/fixture.mjs").World} */
  let world;
  let skip = "";
  /** @type {import("../lib/rig.mjs").Sshd} */
  let sshd;
  /** @type {string} */
  let scratch;
  before(async () => {
    world = await startWorld({ servers: 0, passwordServers: 1, ownHome: true });
    [sshd] = world.sshds;
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-e2e-keys-"));
    skip = await skipReason(world.page, world.app, needed);
  });
  after(async () => {
    await world?.stop();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  /** @param {import("../lib/page.mjs").Page} page */
  const keyTable = (page) => page.locator(".keys-view .keys-table");
  /**
   * @param {import("../lib/page.mjs").Page} page
   * @param {string} name
   */
  const keyRow = (page, name) =>
    keyTable(page).locator("tbody tr", {
      has: page.locator("td:first-child", { hasText: new RegExp(`^${name.replace(/[()]/g, "\\$&")}$`) }),
    });
  /** @returns {Promise<KeyEntry[]>} */
  const storedKeys = async () => /** @type {KeyEntry[]} */ (await world.call("keys_list"));
  /** @param {string} name */
  const storedKey = async (name) => (await storedKeys()).find((k) => k.name === name);
  /** @param {import("../lib/page.mjs").Page} page */
  const form = (page) => page.locator(".modal.key-form");

  /**
   * Opens the key form in a mode and fills what is given.
   * @param {import("../lib/page.mjs").Page} page
   * @param {"import" | "generate"} mode
   * @param {{ name?: string, kind?: string, bits?: string, path?: string, passphrase?: string }} fields
   */
  async function openForm(page, mode, fields) {
    await page.click(`.keys-header button:text-is("${mode}")`);
    const f = form(page);
    await f.waitFor();
    if (fields.name !== undefined) await f.locator('input[placeholder="name"]').fill(fields.name);
    if (fields.kind !== undefined) await f.locator("select").selectOption(fields.kind);
    if (fields.bits !== undefined) await f.locator('input[placeholder="bits"]').fill(fields.bits);
    if (fields.path !== undefined) await f.locator('input[placeholder="private key file"]').fill(fields.path);
    if (fields.passphrase !== undefined) await f.locator("input[type=password]").fill(fields.passphrase);
    return f;
  }

  /**
   * Submits the key form; answers the error it shows, or null once it has closed.
   * @param {import("../lib/page.mjs").Page} page
   */
  async function submitForm(page) {
    const f = form(page);
    await f.locator("button[type=submit]").click();
    return Promise.race([
      f.waitFor({ state: "detached", timeout: 30000 }).then(() => null),
      f
        .locator(".connect-error")
        .waitFor({ timeout: 30000 })
        .then(() => f.locator(".connect-error").textContent()),
    ]);
  }

  test("with no known_hosts file the Known Hosts table says so", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    await showView(page, "Known Hosts");
    assert.deepEqual(await tableRows(page.locator(".keys-table")), [["No trusted host keys yet."]]);
  });

  test("generating: ed25519, rsa with the default size, and sizes the back end refuses", async (t) => {
    if (skip) return t.skip(skip);
    const { page, browser } = world;
    await showView(page, "Keychain");
    assert.equal(await page.textContent(".keys-header h2"), "SSH keys");
    assert.deepEqual(await tableRows(keyTable(page)), [["No keys yet."]]);

    let f = await openForm(page, "generate", { name: "ed key" });
    assert.equal(await f.locator("h3").textContent(), "Generate key");
    await checkLayout(page, "key-form");
    assert.equal(await f.locator("input[type=password]").getAttribute("placeholder"), "passphrase (optional)");
    assert.equal(await f.locator('input[placeholder="bits"]').count(), 0);
    assert.equal(await submitForm(page), null);
    const ed = await storedKey("ed key");
    assert.deepEqual(await keyRow(page, "ed key").locator("td").allTextContents(), [
      "ed key",
      "ssh-ed25519",
      `${ed.publicKeyOpenssh.slice(0, 48)}…`,
      "no",
      "copydeploydownload×",
    ]);
    assert.equal(await keyRow(page, "ed key").locator("td").nth(2).getAttribute("title"), ed.publicKeyOpenssh);
    assert.deepEqual(browser.sent("keys_generate").at(-1).args, {
      name: "ed key",
      kind: "ed25519",
      rsaBits: null,
      passphrase: null,
    });

    // An empty bits field generates the default size.
    await openForm(page, "generate", { name: "rsa default", kind: "rsa" });
    assert.equal(await form(page).locator('input[placeholder="bits"]').inputValue(), "3072");
    await form(page).locator('input[placeholder="bits"]').fill("");
    assert.equal(await submitForm(page), null);
    assert.equal(browser.sent("keys_generate").at(-1).args.rsaBits, 3072);
    const rsa = await storedKey("rsa default");
    const exported = path.join(scratch, "rsa_default");
    await world.call("keys_export", { id: rsa.id, destPath: exported });
    const { stdout } = await run("ssh-keygen", ["-l", "-f", exported]);
    assert.match(stdout, /^3072 SHA256:\S+ .*\(RSA\)$/m);

    // Refused sizes: the back end's text in the dialog, which keeps its values.
    for (const [bits, want] of [
      ["512", /^ssh-key error: /],
      ["20000", /^ssh-key error: key size too large \(at most 16384 bits\)$/],
    ]) {
      f = await openForm(page, "generate", { name: `rsa ${bits}`, bits: String(bits) });
      const refused = await submitForm(page);
      assert.match(refused, want);
      assert.equal(await f.locator('input[placeholder="name"]').inputValue(), `rsa ${bits}`);
      assert.equal(await f.locator("select").inputValue(), "rsa");
      assert.equal(await f.locator('input[placeholder="bits"]').inputValue(), bits);
      assert.equal(await f.locator("button[type=submit]").textContent(), "generate");
      // The view's one error line shows it under the header too.
      assert.equal(await page.textContent(".keys-view > .connect-error"), refused);
      await f.locator("button", { hasText: "cancel" }).click();
      await f.waitFor({ state: "detached" });
      assert.equal(await page.locator(".keys-view > .connect-error").count(), 0);
    }
    // Cancel empties the name; the type and size stay for the next opening.
    f = await openForm(page, "generate", {});
    assert.equal(await f.locator('input[placeholder="name"]').inputValue(), "");
    assert.equal(await f.locator("select").inputValue(), "rsa");
    assert.equal(await f.locator('input[placeholder="bits"]').inputValue(), "20000");
    await page.mouse.click(5, 5);
    await f.waitFor({ state: "detached" });
    assert.deepEqual(
      (await storedKeys()).map((k) => k.name),
      ["ed key", "rsa default"],
    );
  });

  test("importing an encrypted ssh-keygen key: browse, no passphrase, then the passphrase", async (t) => {
    if (skip) return t.skip(skip);
    const { page, browser } = world;
    const keyPath = await sshd.clientKey("encrypted", "open sesame");
    await showView(page, "Keychain");
    const f = await openForm(page, "import", { name: "imported" });
    assert.equal(await f.locator("h3").textContent(), "Import key");
    assert.equal(await f.locator("input[type=password]").getAttribute("placeholder"), "passphrase (if encrypted)");
    await world.call("test_dialog_answers", { answers: [keyPath] });
    await f.locator("button", { hasText: "browse…" }).click();
    await eventually(
      page,
      async () => (await f.locator('input[placeholder="private key file"]').inputValue()) === keyPath,
      "the chosen path in the field",
    );
    const asked = /** @type {{ options: Record<string, unknown> }} */ (browser.sent("plugin:dialog|open").at(-1).args);
    assert.equal(asked.options.directory, false);
    assert.equal(asked.options.multiple, false);

    assert.match(await submitForm(page), /^key error: /);
    assert.equal(browser.sent("keys_import").at(-1).args.passphrase, null);
    assert.equal(await f.locator('input[placeholder="name"]').inputValue(), "imported");
    assert.equal(await f.locator('input[placeholder="private key file"]').inputValue(), keyPath);

    await f.locator("input[type=password]").fill("open sesame");
    assert.equal(await submitForm(page), null);
    assert.deepEqual(browser.sent("keys_import").at(-1).args, {
      name: "imported",
      path: keyPath,
      passphrase: "open sesame",
    });
    // Imports are stored decrypted.
    assert.equal(await keyRow(page, "imported").locator("td").nth(3).textContent(), "no");
    assert.equal(await page.locator(".keys-view > .connect-error").count(), 0);
  });

  test("copy confirms for 1.5 s, and the first copy's timer ends a second key's confirmation", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    await page.clock.install();
    await page.reload();
    await showView(page, "Keychain");
    await keyRow(page, "imported").waitFor();
    await page.clock.pauseAt(Date.now() + 5000);
    const copyOf = (/** @type {string} */ name) =>
      keyRow(page, name).locator("td.key-actions button[title='Copy public key']");
    const ed = await storedKey("ed key");
    const rsa = await storedKey("rsa default");

    await copyOf("ed key").click();
    await eventually(page, async () => (await copyOf("ed key").textContent()) === "copied ✓", "the first confirmation");
    assert.equal(await world.call("test_clipboard", {}), ed.publicKeyOpenssh);
    await page.clock.runFor(500);
    await copyOf("rsa default").click();
    await eventually(page, async () => (await copyOf("rsa default").textContent()) === "copied ✓", "the second");
    assert.equal(await copyOf("ed key").textContent(), "copy");
    assert.equal(await world.call("test_clipboard", {}), rsa.publicKeyOpenssh);

    await page.clock.runFor(999);
    assert.equal(await copyOf("rsa default").textContent(), "copied ✓");
    await page.clock.runFor(1);
    await eventually(page, async () => (await copyOf("rsa default").textContent()) === "copy", "the early end");
    await page.clock.resume();
  });

  test("download: the save dialog's title and suggested name, a cancel, the exported file", async (t) => {
    if (skip) return t.skip(skip);
    const { page, browser } = world;
    await world.call("keys_generate", { name: "my key (old)", kind: "ed25519", rsaBits: null, passphrase: null });
    await reshowView(page, "Keychain");
    const download = keyRow(page, "my key (old)").locator("button", { hasText: "download" });

    // The dialog double answers nothing: cancelled, nothing shown.
    const asked = browser.sent("plugin:dialog|save").length;
    const exports = browser.sent("keys_export").length;
    await download.click();
    await eventually(page, () => Promise.resolve(browser.sent("plugin:dialog|save").length > asked), "the save dialog");
    assert.deepEqual(browser.sent("plugin:dialog|save").at(-1).args, {
      options: { title: "Export private key", defaultPath: "my_key_old_" },
    });
    await page.waitForTimeout(200);
    assert.equal(await page.locator(".key-notice").count(), 0);
    assert.equal(await page.locator(".keys-view > .connect-error").count(), 0);
    assert.equal(browser.sent("keys_export").length, exports);

    const dest = path.join(scratch, "my_key_old_");
    await world.call("test_dialog_answers", { answers: [dest] });
    await download.click();
    await page.locator(".key-notice").waitFor();
    assert.equal(await page.textContent(".key-notice"), 'Private key "my key (old)" exported.');
    const key = await storedKey("my key (old)");
    const { stdout } = await run("ssh-keygen", ["-y", "-f", dest]);
    assert.equal(stdout.trim().split(" ").slice(0, 2).join(" "), key.publicKeyOpenssh.split(" ").slice(0, 2).join(" "));
    await checkLayout(page, "keychain-table");
  });

  test("× deletes at the first click, and the key's file goes", async (t) => {
    if (skip) return t.skip(skip);
    const { page, app } = world;
    const key = await storedKey("rsa default");
    const keysDir = path.join(app.dataDir, "keys");
    assert.ok(fs.readdirSync(keysDir).includes(key.id));
    await showView(page, "Keychain");
    await keyRow(page, "rsa default").locator("button[title=delete]").click();
    await keyRow(page, "rsa default").waitFor({ state: "detached" });
    assert.ok(!fs.readdirSync(keysDir).includes(key.id));
    assert.equal(await storedKey("rsa default"), undefined);
  });

  test("deploy: to a password host, then logging in with the key; a host key with a passphrase asks first", async (t) => {
    if (skip) return t.skip(skip);
    const { page, browser } = world;
    const rig = await seedHost(world, { name: "rig", sshd, password: sshd.password });
    const locked = await generateKey(world, sshd, "locked", "correct horse");
    const lockedHost = await seedHost(world, { name: "locked host", sshd, auth: { type: "key", keyId: locked.id } });
    await world.call("keys_generate", { name: "deploy-me", kind: "ed25519", rsaBits: null, passphrase: null });
    const deployMe = await storedKey("deploy-me");
    await reshowView(page, "Keychain");

    await keyRow(page, "deploy-me").locator("button", { hasText: "deploy" }).click();
    const dialog = page.locator(".modal.deploy-dialog");
    await dialog.waitFor();
    assert.equal(await dialog.locator("h3").textContent(), 'Deploy "deploy-me" to…');
    assert.equal(
      await dialog.locator("p.hint").first().textContent(),
      "Appends the public key to the host's ~/.ssh/authorized_keys.",
    );
    const cards = dialog.locator(".picker-list.deploy-host-list .host-card.picker-host");
    assert.deepEqual(await cards.locator(".host-title").allTextContents(), ["rig", "locked host"]);
    assert.equal(await cards.first().getAttribute("title"), `${sshd.user}@127.0.0.1:${sshd.port}`);
    assert.equal(await cards.first().locator(".host-sub").textContent(), `ssh, ${sshd.user}`);
    await checkLayout(page, "deploy-dialog");

    // The first connection to the rig asks about its host key.
    await cards.first().click();
    await answerHostKey(page, true);
    await page.locator(".key-notice").waitFor();
    assert.equal(await page.textContent(".key-notice"), 'Public key "deploy-me" installed on rig.');
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(browser.sent("keys_deploy").at(-1).args, {
      hostId: rig.id,
      keyId: deployMe.id,
      keyPassphrase: null,
    });
    assert.ok(
      fs.readFileSync(path.join(sshd.home, ".ssh/authorized_keys"), "utf8").includes(deployMe.publicKeyOpenssh),
    );
    await checkLayout(page, "keychain-notice");

    // A host that logs in with the installed key opens a working terminal.
    await seedHost(world, { name: "by deployed key", sshd, auth: { type: "key", keyId: deployMe.id } });
    await showHosts(page);
    await card(page, "by deployed key").click();
    await page.locator(".session-tab.selected").waitFor({ timeout: 20000 });
    await waitForScreen(page, /\$$/m, 15000);
    await runCommand(page, "echo deployed-$((40+2))");
    await waitForScreen(page, /^deployed-42$/m, 15000);

    // The host's own key has a passphrase: asked first; a wrong one leaves the back end's text.
    await showView(page, "Keychain");
    await keyRow(page, "deploy-me").locator("button", { hasText: "deploy" }).click();
    assert.equal(await page.locator(".key-notice").count(), 0);
    await dialog.locator(".host-card", { hasText: "locked host" }).click();
    const prompt = page.locator(".modal", { hasText: "Key passphrase" });
    await prompt.waitFor();
    assert.equal(await dialog.count(), 0);
    assert.equal(await prompt.locator(".hint").textContent(), "locked host");
    assert.equal(await prompt.locator("button[type=submit]").textContent(), "Connect");
    const deploys = browser.sent("keys_deploy").length;
    await prompt.locator("input[type=password]").fill("wrong horse");
    await prompt.locator("button[type=submit]").click();
    await page.locator(".keys-view > .connect-error").waitFor({ timeout: 20000 });
    const failure = await page.textContent(".keys-view > .connect-error");
    assert.match(failure, /^key error: /);
    assert.deepEqual(browser.sent("keys_deploy").slice(deploys), [
      { cmd: "keys_deploy", args: { hostId: lockedHost.id, keyId: deployMe.id, keyPassphrase: "wrong horse" } },
    ]);
    assert.equal(await prompt.count(), 1);
    await prompt.locator("button", { hasText: "Cancel" }).click();
    await dialog.waitFor();
    assert.equal(await dialog.locator(".connect-error").textContent(), failure);
    await dialog.locator("button", { hasText: "cancel" }).click();
    await dialog.waitFor({ state: "detached" });
  });

  test("no page error and no Content-Security-Policy violation", async (t) => {
    if (skip) return t.skip(skip);
    assert.deepEqual(await world.browser.violations(), []);
    assert.deepEqual(world.browser.pageErrors, []);
  });
});
