// Quick connect and the host-key prompts, against real sshd instances.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startWorld, targetOf } from "../lib/fixture.mjs";
import {
  answerHostKey,
  eventually,
  quickConnect,
  runCommand,
  startBackgroundCall,
  waitForScreen,
} from "../lib/page.mjs";
import { fingerprintOf } from "../lib/rig.mjs";
import { checkLayout } from "../lib/layout.mjs";

describe("quick connect and host-key prompts", () => {
  /** @type {import("../lib/fixture.mjs").World} */
  let world;
  before(async () => {
    world = await startWorld({ servers: 3 });
  });
  after(async () => {
    await world?.stop();
  });

  test("rejecting a new key shows the failure text and opens no tab", async () => {
    const { page, sshds } = world;
    await quickConnect(page, targetOf(sshds[0]));
    const shown = await answerHostKey(page, false);
    assert.equal(shown.heading, "Trust new host?");
    await page.waitForSelector(".connect-error");
    assert.equal(await page.textContent(".connect-error"), "ssh error: Unknown server key");
    assert.equal(await page.locator(".session-tab").count(), 0);
  });

  test("a new key shows the fingerprint ssh-keygen gives; trusting it opens a working terminal", async () => {
    const { page, sshds } = world;
    await quickConnect(page, targetOf(sshds[0]));
    const modal = page.locator(".hostkey-modal");
    await modal.waitFor();
    assert.equal(await modal.locator("h3").textContent(), "Trust new host?");
    assert.equal(
      await modal.locator(".hostkey-details dd").nth(2).textContent(),
      await fingerprintOf(sshds[0].hostKeyPub),
    );
    assert.equal(await modal.locator(".hostkey-details dd").nth(0).textContent(), `127.0.0.1:${sshds[0].port}`);
    await checkLayout(page, "host-key-prompt");
    await answerHostKey(page, true);

    await page.waitForSelector(".session-tab.selected");
    assert.equal(await page.textContent(".session-tab.selected .tab-title"), targetOf(sshds[0]).replace(/:\d+$/, ""));
    await waitForScreen(page, (t) => t.trim().length > 0, 15000); // banner and prompt
    await runCommand(page, "echo hello");
    await waitForScreen(page, /^hello$/m);
    await checkLayout(page, "live-terminal");
  });

  test("a changed key shows the warning prompt", async () => {
    const { page, sshds } = world;
    await page.click("button[title=Home]");
    await quickConnect(page, targetOf(sshds[1]));
    await answerHostKey(page, true);
    await page.waitForSelector(`.session-tab.selected`);
    await page.click(".session-tab.selected .tab-close");
    await sshds[1].restartWithNewKey();

    await page.click("button[title=Home]");
    await quickConnect(page, targetOf(sshds[1]));
    const modal = page.locator(".hostkey-modal.danger");
    await modal.waitFor();
    assert.equal(await modal.locator("h3").textContent(), "WARNING: host key changed");
    assert.equal(
      await modal.locator(".danger-text").textContent(),
      `The key presented by 127.0.0.1:${sshds[1].port} does not match the stored one. This could be a ` +
        "man-in-the-middle attack — or the server was reinstalled / reconfigured. Accept only if you expected the change.",
    );
    assert.equal(
      await modal.locator(".hostkey-details dd").nth(2).textContent(),
      await fingerprintOf(sshds[1].hostKeyPub),
    );
    assert.equal(await modal.locator(".danger-btn").textContent(), "accept & update key");
    await checkLayout(page, "host-key-changed");
    await answerHostKey(page, false);
    await page.waitForSelector(".connect-error");
    assert.equal(await page.locator(".session-tab").count(), 1);
  });

  test("two prompts at once come one after the other; a backdrop click dismisses neither", async () => {
    const { page, app, sshds } = world;
    const request = (/** @type {{ port: number, user: string }} */ s) => ({
      windowLabel: "e2e",
      request: { host: "127.0.0.1", port: s.port, username: s.user, password: "", keyPath: null, keyPassphrase: null },
    });
    const first = await startBackgroundCall(page, app, "ssh_connect", request(sshds[2]));
    await eventually(page, async () => (await first.prompts()).length === 1, "the first prompt");
    const fp2 = await fingerprintOf(sshds[2].hostKeyPub);
    const modal = page.locator(".hostkey-modal");
    await modal.waitFor();
    assert.equal(await modal.locator(".hostkey-details dd").nth(2).textContent(), fp2);

    // The second connection meets the key changed in the previous test.
    const second = await startBackgroundCall(page, app, "ssh_connect", request(sshds[1]));
    await eventually(page, async () => (await second.prompts()).length === 1, "the second prompt");

    await page.mouse.click(3, 3);
    await page.waitForTimeout(100);
    assert.equal(await modal.count(), 1);
    assert.equal(await modal.locator(".hostkey-details dd").nth(2).textContent(), fp2);

    await answerHostKey(page, true);
    await modal.waitFor();
    await page.mouse.click(3, 3);
    await page.waitForTimeout(100);
    const shown = await answerHostKey(page, true);
    assert.equal(shown.heading, "WARNING: host key changed");
    assert.equal(shown.fingerprint, await fingerprintOf(sshds[1].hostKeyPub));
    assert.equal(typeof (await first.result()), "number");
    assert.equal(typeof (await second.result()), "number");
    assert.equal(await modal.count(), 0);
  });

  test("no page error and no Content-Security-Policy violation", async () => {
    assert.deepEqual(await world.browser.violations(), []);
    assert.deepEqual(world.browser.pageErrors, []);
  });
});
