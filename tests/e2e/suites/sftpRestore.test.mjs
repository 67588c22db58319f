// SFTP tabs across a restart of the app: remote panes reconnect, or say why
// they do not. Local storage belongs to the page's origin, so the restart
// keeps the port, the browser profile and the data folder.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchApp, skipReason } from "../lib/fixture.mjs";
import { generateKey, seedHost } from "../lib/hosts.mjs";
import { answerHostKey, appCall, eventually } from "../lib/page.mjs";
import { parseJson } from "../lib/json.mjs";
import { startSshd } from "../lib/rig.mjs";
import { crumbs, newSftpTab, paneAction, pick, sftpPane, testUser } from "../lib/sftp.mjs";

const needed = ["ssh_connect_sftp_host", "sftp_list", "sftp_home_dir", "vault_save_host", "vault_delete_host"];
const passphrase = "pp-restore-sftp";

describe("SFTP tabs after a restart", () => {
  const dataHome = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-e2e-data-"));
  const profileDir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-e2e-profile-"));
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-e2e-home-"));
  /** @type {import("../lib/rig.mjs").Sshd} */
  let sshd;
  /** @type {Awaited<ReturnType<typeof launchApp>>["app"]} */
  let app;
  /** @type {Awaited<ReturnType<typeof launchApp>>["browser"]} */
  let browser;
  /** @type {import("../lib/page.mjs").Page} */
  let page;
  let skip = "";
  /** @type {(cmd: string, args?: Record<string, unknown>) => Promise<unknown>} */
  const call = (cmd, args = {}) => appCall(page, app, cmd, args);
  const left = () => sftpPane(page, "left");
  const right = () => sftpPane(page, "right");
  const sftpTab = (/** @type {number} */ i) => page.locator(".sftp-row-tabs .sftp-tab").nth(i);

  /** @param {number} [port] the earlier run's, to restart on it */
  async function launch(port) {
    ({ app, browser, page } = await launchApp({ dataHome, profileDir, home, port }));
  }

  before(async () => {
    sshd = await startSshd();
    fs.writeFileSync(path.join(home, "here.txt"), "local\n");
    await launch();
    skip = await skipReason(page, app, needed);
  });
  after(async () => {
    await browser?.close().catch(() => {});
    await app?.stop();
    await sshd?.stop();
    for (const dir of [dataHome, profileDir, home]) fs.rmSync(dir, { recursive: true, force: true });
  });

  test("remote panes come back connected, or as a picker that says why, or as the local disk", async (t) => {
    if (skip) return t.skip(skip);
    const user = await testUser();
    await seedHost({ call }, { name: "rig", sshd, password: sshd.password });
    const doomed = await seedHost({ call }, { name: "doomed", sshd, password: sshd.password });
    const key = await generateKey({ call }, sshd, "locked-key", passphrase);
    await seedHost({ call }, { name: "locked", sshd, auth: { type: "key", keyId: key.id } });

    await newSftpTab(page);
    await pick(left(), "rig");
    await answerHostKey(page, true);
    await left().locator(".pane-header").waitFor({ timeout: 20000 });
    await newSftpTab(page);
    await pick(left(), "doomed");
    await paneAction(right(), "Close");
    await pick(right(), "doomed");
    await right().locator(".pane-header").waitFor({ timeout: 20000 });
    await left().locator(".pane-header").waitFor({ timeout: 20000 });
    await newSftpTab(page);
    await pick(left(), "locked");
    const dialog = page.locator(".modal", { hasText: "Key passphrase" });
    await dialog.locator("input[type=password]").fill(passphrase);
    await dialog.locator("input[type=password]").press("Enter");
    await left().locator(".pane-header").waitFor({ timeout: 20000 });
    await call("vault_delete_host", { id: doomed.id });

    await page.waitForTimeout(800); // the snapshot follows the last change by half a second
    /** @type {{ sftpTabs: { title: string, left: { mode: string }, right: { mode: string } }[] }} */
    const layout = parseJson(await page.evaluate(() => localStorage.getItem("corvane.layout") ?? "null"));
    assert.deepEqual(
      layout.sftpTabs.map((tab) => [tab.title, tab.left.mode, tab.right.mode]),
      [
        ["rig ↔ Local", "remote", "local"],
        ["doomed ↔ doomed", "remote", "remote"],
        ["locked ↔ Local", "remote", "local"],
      ],
    );

    const port = app.port;
    await browser.close();
    await app.stop();
    await launch(port);

    await sftpTab(0).click();
    await eventually(
      page,
      async () => (await crumbs(left())).join("/") === `//${user.home.slice(1)}`,
      "rig again",
      20000,
    );

    await sftpTab(1).click();
    await left()
      .locator(".host-picker .connect-error", { hasText: "not reconnected: host no longer exists" })
      .waitFor();
    await right().locator(".pane-header", { hasText: "Local" }).waitFor();
    assert.equal(await right().locator(".connect-error").count(), 0);
    assert.equal(await sftpTab(1).locator(".tab-title").textContent(), "Local");

    await sftpTab(2).click();
    await left()
      .locator(".host-picker .connect-error", { hasText: "not reconnected: key needs a passphrase" })
      .waitFor();
    assert.equal(await page.locator(".modal").count(), 0, "no passphrase dialog");
  });
});
