// The Known Hosts view over the app's own known_hosts: rows of two real sshd
// instances, a line of a second key type and a malformed line written before
// the app starts, removal of a host's every line, and "refresh".
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { connectTerminal, skipReason, startWorld } from "../lib/fixture.mjs";
import { answerHostKey, eventually, startBackgroundCall } from "../lib/page.mjs";
import { fingerprintOf } from "../lib/rig.mjs";
import { reshowView, showView, tableRows } from "../lib/views.mjs";
import { checkLayout } from "../lib/layout.mjs";

const needed = ["known_hosts_list", "known_hosts_delete", "ssh_connect"];

describe("known hosts view", () => {
  /** @type {import("../lib/fixture.mjs").World} */
  let world;
  let skip = "";
  /** @type {string} */
  let scratch;
  /** The second key type's public-key file, listed for the first instance. */
  let ecdsaPub = "";
  before(async () => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-e2e-kh-"));
    const ecdsa = path.join(scratch, "ecdsa");
    execFileSync("ssh-keygen", ["-q", "-t", "ecdsa", "-N", "", "-f", ecdsa]);
    ecdsaPub = `${ecdsa}.pub`;
    world = await startWorld({
      servers: 2,
      prepareData(dataDir, [first]) {
        const [type, blob] = fs.readFileSync(ecdsaPub, "utf8").split(" ");
        const lines = [`[127.0.0.1]:${first.port} ${type} ${blob}`, "[127.0.0.1]:1 ssh-ed25519 not*a*key"];
        fs.writeFileSync(path.join(dataDir, "known_hosts"), `${lines.join("\n")}\n`, { mode: 0o600 });
      },
    });
    skip = await skipReason(world.page, world.app, needed);
  });
  after(async () => {
    await world?.stop();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  /** @param {import("../lib/page.mjs").Page} page */
  const rows = (page) => tableRows(page.locator(".known-hosts-view .keys-table"));
  const hostText = (/** @type {{ port: number }} */ s) => `[127.0.0.1]:${s.port}`;

  test("both instances listed by their bracketed host and port, with ssh-keygen's fingerprints", async (t) => {
    if (skip) return t.skip(skip);
    const { page, sshds } = world;
    const [a, b] = sshds;
    await connectTerminal(page, a);
    await page.click("button[title=Home]");
    await connectTerminal(page, b);
    await showView(page, "Known Hosts");
    assert.equal(await page.textContent(".known-hosts-view h2"), "Known hosts");
    assert.deepEqual(await page.locator(".known-hosts-view th").allTextContents(), [
      "host",
      "key type",
      "fingerprint (SHA256)",
      "",
    ]);
    // The table reads empty until the list answers. The malformed line is left
    // out; the rest keep the file's order.
    await eventually(page, async () => (await rows(page)).length > 1, "the list");
    assert.deepEqual(await rows(page), [
      [hostText(a), "ecdsa-sha2-nistp256", await fingerprintOf(ecdsaPub), "×"],
      [hostText(a), "ssh-ed25519", await fingerprintOf(a.hostKeyPub), "×"],
      [hostText(b), "ssh-ed25519", await fingerprintOf(b.hostKeyPub), "×"],
    ]);
    const fingerprint = page.locator(".known-hosts-view tbody tr").nth(1).locator("td").nth(2);
    assert.equal(await fingerprint.getAttribute("title"), await fingerprintOf(a.hostKeyPub));
    await checkLayout(page, "known-hosts");
  });

  test("× removes every line of that host, whatever its key type", async (t) => {
    if (skip) return t.skip(skip);
    const { page, sshds, browser } = world;
    const [a, b] = sshds;
    await showView(page, "Known Hosts");
    await page.locator(".known-hosts-view tbody tr").first().locator("button[title=delete]").click();
    await eventually(page, async () => (await rows(page)).length === 1, "one row left");
    assert.deepEqual((await rows(page))[0].slice(0, 2), [hostText(b), "ssh-ed25519"]);
    assert.deepEqual(browser.sent("known_hosts_delete").at(-1).args, { host: hostText(a) });
  });

  test("an entry a host-key prompt adds meanwhile shows after refresh", async (t) => {
    if (skip) return t.skip(skip);
    const { page, app, sshds } = world;
    const [a, b] = sshds;
    await reshowView(page, "Known Hosts");
    const before = await eventually(
      page,
      async () => {
        const shown = await rows(page);
        return shown[0][0] === hostText(b) ? shown : null;
      },
      "the list",
    );
    const call = await startBackgroundCall(page, app, "ssh_connect", {
      windowLabel: "e2e",
      request: { host: "127.0.0.1", port: a.port, username: a.user, password: "", keyPassphrase: null, keyPath: null },
    });
    await answerHostKey(page, true);
    const sessionId = await call.result();
    assert.equal(typeof sessionId, "number");
    assert.deepEqual(await rows(page), before);
    await page.click(".known-hosts-view .keys-header button:text-is('refresh')");
    await eventually(page, async () => (await rows(page)).length === before.length + 1, "the new row");
    assert.deepEqual((await rows(page)).at(-1), [hostText(a), "ssh-ed25519", await fingerprintOf(a.hostKeyPub), "×"]);
    await world.call("ssh_disconnect", { sessionId });
  });

  test("no page error and no Content-Security-Policy violation", async (t) => {
    if (skip) return t.skip(skip);
    assert.deepEqual(await world.browser.violations(), []);
    assert.deepEqual(world.browser.pageErrors, []);
  });
});
