// The Port Forwarding view against real sshd and an echo listener of the
// test's own: the editor, local and remote rules started and stopped from
// their rows, disabled rules, a key passphrase, a missing host, a rule that
// arrives with "sync-pulled", and deleting a running rule. The cases that run
// rules wait for the app's forward commands.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { skipReason, startWorld } from "../lib/fixture.mjs";
import { generateKey, seedHost } from "../lib/hosts.mjs";
import { parseJson } from "../lib/json.mjs";
import { answerHostKey, eventually } from "../lib/page.mjs";
import { echoThrough, freePort, refuses, startEcho } from "../lib/tcp.mjs";
import { listRow, reshowView, showView } from "../lib/views.mjs";
import { checkLayout } from "../lib/layout.mjs";

const editorNeeds = ["forward_list", "forward_save", "vault_save_host", "vault_delete_host"];
const runNeeds = ["forward_start", "forward_stop", "forward_status", "forward_delete", "test_emit"];

/**
 * @typedef {{ id: string, name: string, hostId: string, kind: "local" | "remote", bindHost: string,
 *   bindPort: number, targetHost: string, targetPort: number, enabled: boolean }} ForwardRule
 */

describe("port forwarding view", () => {
  /** @type {import("../lib/fixture.mjs").World} */
  let world;
  let skipEditor = "";
  let skipRun = "";
  /** @type {import("../lib/rig.mjs").Sshd} */
  let sshd;
  /** @type {Awaited<ReturnType<typeof startEcho>>} */
  let echo;
  /** @type {{ id: string, name: string }} */
  let host;
  /** Whether the rig's host key has been trusted by a start. */
  let trusted = false;
  before(async () => {
    world = await startWorld({ servers: 0, passwordServers: 1 });
    [sshd] = world.sshds;
    echo = await startEcho();
    skipEditor = await skipReason(world.page, world.app, editorNeeds);
    skipRun = skipEditor || (await skipReason(world.page, world.app, runNeeds));
  });
  after(async () => {
    await world?.stop();
    await echo?.close();
  });

  /** @param {import("../lib/page.mjs").Page} page */
  const editor = (page) => page.locator(".modal.forward-editor");
  const rulesFile = () => path.join(world.app.dataDir, "forwards.json");
  /** @returns {ForwardRule[]} */
  const savedRules = () => /** @type {ForwardRule[]} */ (parseJson(fs.readFileSync(rulesFile(), "utf8")));

  /**
   * A rule through the command, as a test's setup.
   * @param {Partial<ForwardRule> & { name: string }} rule
   * @returns {Promise<ForwardRule>}
   */
  async function seedRule(rule) {
    const full = {
      id: "",
      hostId: host.id,
      kind: "local",
      bindHost: "127.0.0.1",
      bindPort: await freePort(),
      targetHost: "127.0.0.1",
      targetPort: echo.port,
      enabled: true,
      ...rule,
    };
    return /** @type {ForwardRule} */ (await world.call("forward_save", { rule: full }));
  }

  /**
   * The rule's status text once it shows a port (":PORT"), as a number.
   * @param {import("../lib/page.mjs").Page} page
   * @param {string} name
   */
  async function shownPort(page, name) {
    const status = listRow(page, name).locator(".forward-status");
    const text = await eventually(
      page,
      async () => {
        const t = (await status.textContent()) ?? "";
        return /^:\d+$/.test(t) ? t : null;
      },
      `${name} running`,
      20000,
    );
    return Number(text.slice(1));
  }

  /**
   * Presses a rule's start/stop button; the first start trusts the rig's host key.
   * @param {import("../lib/page.mjs").Page} page
   * @param {string} name
   */
  async function toggle(page, name) {
    const button = listRow(page, name).locator(".row-buttons button").first();
    const label = await button.textContent();
    await button.click();
    if (label === "Start" && !trusted) {
      await answerHostKey(page, true);
      trusted = true;
    }
  }

  /**
   * @param {import("../lib/page.mjs").Page} page
   * @param {string} name
   */
  const waitStopped = (page, name) =>
    eventually(page, async () => (await listRow(page, name).locator(".forward-status").textContent()) === "off", "off");

  test("the editor: no hosts, starting values, the default name, ports read as numbers, a refused port", async (t) => {
    if (skipEditor) return t.skip(skipEditor);
    const { page, browser } = world;
    await showView(page, "Port Forwarding");
    assert.equal(
      await page.textContent(".forwards-view > .hint"),
      "No forwarding rules yet — create one with “New forward”. Local forwards listen on this machine; remote forwards listen on the server.",
    );
    const newForward = page.locator(".forwards-view .home-toolbar button", { hasText: "New forward" });
    await newForward.click();
    assert.equal(await editor(page).locator("h3").textContent(), "New forward");
    assert.equal(
      await editor(page).locator("p.hint").first().textContent(),
      "No saved hosts yet — add one on the Hosts page.",
    );
    assert.equal(await editor(page).locator("button[type=submit]").isDisabled(), true);
    await editor(page).locator("button", { hasText: "cancel" }).click();

    host = await seedHost(world, { name: "fw host", sshd, password: sshd.password });
    await reshowView(page, "Port Forwarding");
    await newForward.click();
    const e = editor(page);
    const field = (/** @type {string} */ placeholder) => e.locator(`input[placeholder="${placeholder}"]`);
    await eventually(page, async () => (await e.locator("select[aria-label=host]").count()) === 1, "the host list");
    await checkLayout(page, "forward-editor");
    assert.equal(await e.locator("select[aria-label=host]").inputValue(), host.id);
    assert.deepEqual(await e.locator("select[aria-label=host] option").allTextContents(), ["fw host"]);
    assert.deepEqual(await e.locator("select[aria-label=kind] option").allTextContents(), [
      "local (listen here, like ssh -L)",
      "remote (listen on server, like ssh -R)",
    ]);
    assert.equal(await e.locator("select[aria-label=kind]").inputValue(), "local");
    const starting = {
      "name (optional)": "",
      "bind host": "127.0.0.1",
      "bind port": "8080",
      "target host": "127.0.0.1",
      "target port": "80",
    };
    for (const [placeholder, value] of Object.entries(starting))
      assert.equal(await field(placeholder).inputValue(), value);
    assert.equal(await e.locator("input[type=checkbox]").isChecked(), true);
    const kindHint = e.locator("p.hint");
    assert.equal(
      await kindHint.textContent(),
      "Connections to the bind address on this machine are relayed through the SSH host to the target.",
    );
    await e.locator("select[aria-label=kind]").selectOption("remote");
    assert.equal(
      await kindHint.textContent(),
      "Connections to the bind address on the server are relayed back through this machine to the target. Port 0 picks a free port.",
    );
    await e.locator("select[aria-label=kind]").selectOption("local");
    await e.locator("button[type=submit]").click();
    await e.waitFor({ state: "detached" });
    const [first] = savedRules();
    assert.deepEqual(
      { ...first, id: "" },
      {
        id: "",
        name: "L 127.0.0.1:8080→127.0.0.1:80",
        hostId: host.id,
        kind: "local",
        bindHost: "127.0.0.1",
        bindPort: 8080,
        targetHost: "127.0.0.1",
        targetPort: 80,
        enabled: true,
      },
    );
    await listRow(page, "L 127.0.0.1:8080→127.0.0.1:80").waitFor();
    assert.equal(
      await listRow(page, "L 127.0.0.1:8080→127.0.0.1:80").locator(".row-sub").textContent(),
      "127.0.0.1:8080 → 127.0.0.1:80 · fw host",
    );

    // Letters are sent as 0; 70000 is sent as typed and refused by the back end.
    await newForward.click();
    await field("name (optional)").fill("letters");
    await field("bind port").fill("abc");
    await e.locator("button[type=submit]").click();
    await e.waitFor({ state: "detached" });
    assert.equal(browser.sent("forward_save").at(-1).args.rule.bindPort, 0);
    await newForward.click();
    await field("name (optional)").fill("too big");
    await field("bind port").fill("70000");
    await e.locator("button[type=submit]").click();
    await e.locator(".connect-error").waitFor();
    assert.match(
      await e.locator(".connect-error").textContent(),
      /^invalid args `rule` for command `forward_save`: .*70000/,
    );
    assert.equal(browser.sent("forward_save").at(-1).args.rule.bindPort, 70000);
    assert.equal(await field("bind port").inputValue(), "70000");
    assert.ok(!savedRules().some((r) => r.name === "too big"));
    await e.locator("button", { hasText: "cancel" }).click();
    await e.waitFor({ state: "detached" });
  });

  test("a local rule: Start shows the bound port and echoes through the rig; Stop shows off", async (t) => {
    if (skipRun) return t.skip(skipRun);
    const { page, browser } = world;
    const rule = await seedRule({ name: "local echo" });
    await reshowView(page, "Port Forwarding");
    const row = listRow(page, "local echo");
    await row.waitFor();
    assert.equal(await row.locator(".forward-kind.local").textContent(), "Local");
    assert.equal(await row.locator(".forward-status").textContent(), "off");
    assert.equal(await row.locator(".forward-status").getAttribute("title"), "stopped");
    assert.equal(await row.locator(".status-dot.closed").count(), 1);
    assert.equal(
      await row.locator(".row-sub").textContent(),
      `127.0.0.1:${rule.bindPort} → 127.0.0.1:${echo.port} · fw host`,
    );

    await toggle(page, "local echo");
    assert.equal(await shownPort(page, "local echo"), rule.bindPort);
    assert.deepEqual(browser.sent("forward_start").at(-1).args, { id: rule.id, keyPassphrase: null });
    assert.equal(await row.locator(".forward-status.running .status-dot.connected").count(), 1);
    assert.equal(await row.locator(".forward-status").getAttribute("title"), `listening on port ${rule.bindPort}`);
    assert.equal(await row.locator(".row-buttons button").first().textContent(), "Stop");
    assert.equal(await echoThrough(rule.bindPort, "hello through the rig"), "hello through the rig");

    await toggle(page, "local echo");
    await waitStopped(page, "local echo");
    assert.equal(await row.locator(".row-buttons button").first().textContent(), "Start");
    await eventually(page, () => refuses(rule.bindPort), "the bind port closed");
  });

  test("a remote rule with bind port 0 shows the port sshd assigned", async (t) => {
    if (skipRun) return t.skip(skipRun);
    const { page } = world;
    await seedRule({ name: "remote echo", kind: "remote", bindPort: 0 });
    await reshowView(page, "Port Forwarding");
    const row = listRow(page, "remote echo");
    assert.equal(await row.locator(".forward-kind.remote").textContent(), "Remote");
    assert.match(await row.locator(".row-sub").textContent(), /^remote 127\.0\.0\.1:0 → /);
    await toggle(page, "remote echo");
    const failure = page.locator(".forwards-view > .connect-error");
    const outcome = await eventually(
      page,
      async () => {
        const status = (await row.locator(".forward-status").textContent()) ?? "";
        if (/^:\d+$/.test(status)) return { port: Number(status.slice(1)), error: "" };
        if ((await failure.count()) > 0) return { port: 0, error: (await failure.textContent()) ?? "" };
        return null;
      },
      "the remote rule's start",
      20000,
    );
    assert.equal(outcome.error, "");
    const port = outcome.port;
    assert.ok(port > 0);
    // The server is this machine: its assigned port reaches the echo listener through us.
    assert.equal(await echoThrough(port, "back through the client"), "back through the client");
    await toggle(page, "remote echo");
    await waitStopped(page, "remote echo");
  });

  test("disabled rules: a stopped one cannot start, one disabled while it runs can still stop", async (t) => {
    if (skipRun) return t.skip(skipRun);
    const { page } = world;
    await seedRule({ name: "never on", enabled: false });
    await reshowView(page, "Port Forwarding");
    const off = listRow(page, "never on");
    assert.equal(await off.locator(".forward-kind.disabled").textContent(), "Disabled");
    assert.equal(await off.locator(".row-buttons button").first().textContent(), "Start");
    assert.equal(await off.locator(".row-buttons button").first().isDisabled(), true);

    await toggle(page, "local echo");
    await shownPort(page, "local echo");
    await listRow(page, "local echo").locator("button", { hasText: "Edit" }).click();
    assert.equal(await editor(page).locator("h3").textContent(), "Edit forward");
    await editor(page).locator("input[type=checkbox]").uncheck();
    await editor(page).locator("button[type=submit]").click();
    await editor(page).waitFor({ state: "detached" });
    const running = listRow(page, "local echo");
    await running.locator(".forward-kind.disabled").waitFor();
    // Saving only stores the rule: it keeps running.
    assert.match(await running.locator(".forward-status").textContent(), /^:\d+$/);
    assert.equal(await running.locator(".row-buttons button").first().isEnabled(), true);
    await checkLayout(page, "forwards");
    await toggle(page, "local echo");
    await waitStopped(page, "local echo");
    assert.equal(await running.locator(".row-buttons button").first().isDisabled(), true);
  });

  test("a host whose key has a passphrase asks first; a deleted host shows its id", async (t) => {
    if (skipRun) return t.skip(skipRun);
    const { page, browser } = world;
    const key = await generateKey(world, sshd, "fw key", "forward pass");
    const locked = await seedHost(world, { name: "locked fw", sshd, auth: { type: "key", keyId: key.id } });
    const rule = await seedRule({ name: "locked rule", hostId: locked.id });
    await reshowView(page, "Port Forwarding");
    await listRow(page, "locked rule").waitFor();
    const starts = browser.sent("forward_start").length;
    await listRow(page, "locked rule").locator(".row-buttons button").first().click();
    const prompt = page.locator(".modal", { hasText: "Key passphrase" });
    await prompt.waitFor();
    assert.equal(await prompt.locator(".hint").textContent(), "locked fw");
    assert.equal(browser.sent("forward_start").length, starts);
    await prompt.locator("input[type=password]").fill("forward pass");
    await prompt.locator("button", { hasText: "Connect" }).click();
    await prompt.waitFor({ state: "detached" });
    assert.equal(await shownPort(page, "locked rule"), rule.bindPort);
    assert.deepEqual(browser.sent("forward_start").at(-1).args, { id: rule.id, keyPassphrase: "forward pass" });
    await toggle(page, "locked rule");
    await waitStopped(page, "locked rule");

    const doomed = await seedHost(world, { name: "doomed", sshd, password: sshd.password });
    await seedRule({ name: "orphan", hostId: doomed.id });
    await world.call("vault_delete_host", { id: doomed.id });
    await reshowView(page, "Port Forwarding");
    const orphan = listRow(page, "orphan");
    await orphan.waitFor();
    assert.match(
      await orphan.locator(".row-sub").textContent(),
      new RegExp(` · missing host \\(${doomed.id.slice(0, 8)}…\\)$`),
    );
    await orphan.locator(".row-buttons button").first().click();
    const failure = page.locator(".forwards-view > .connect-error");
    await failure.waitFor();
    assert.equal(await failure.textContent(), `host not found: ${doomed.id}`);
  });

  test("a rule added elsewhere appears on sync-pulled; Delete ends a running rule", async (t) => {
    if (skipRun) return t.skip(skipRun);
    const { page } = world;
    await reshowView(page, "Port Forwarding");
    await listRow(page, "local echo").waitFor();
    const rule = await seedRule({ name: "from elsewhere" });
    await page.waitForTimeout(300);
    assert.equal(await listRow(page, "from elsewhere").count(), 0);
    await world.call("test_emit", { event: "sync-pulled", payload: null });
    await listRow(page, "from elsewhere").waitFor();

    await toggle(page, "from elsewhere");
    assert.equal(await shownPort(page, "from elsewhere"), rule.bindPort);
    assert.equal(await echoThrough(rule.bindPort, "still here"), "still here");
    await listRow(page, "from elsewhere").locator("button", { hasText: "Delete" }).click();
    await listRow(page, "from elsewhere").waitFor({ state: "detached" });
    await eventually(page, () => refuses(rule.bindPort), "the deleted rule's port closed");
    assert.ok(!savedRules().some((r) => r.id === rule.id));
  });

  test("no page error and no Content-Security-Policy violation", async (t) => {
    if (skipEditor) return t.skip(skipEditor);
    assert.deepEqual(await world.browser.violations(), []);
    assert.deepEqual(world.browser.pageErrors, []);
  });
});
