// Every view, menu and dialog as a browser that plays an iPad shows them
// (touch on, 1024×768): nothing outside the window, no menu cut by its edge,
// no list that scrolls sideways. The suites check the views they reach in
// the desktop sizes; this tour is the touch device's.
import { after, before, describe, test } from "node:test";
import fs from "node:fs";
import path from "node:path";
import { iPadUserAgent } from "../lib/browser.mjs";
import { skipReason, startWorld, targetOf } from "../lib/fixture.mjs";
import { card, saveSnippet, seedHost } from "../lib/hosts.mjs";
import { checkLayout, iPadSize } from "../lib/layout.mjs";
import { topButton } from "../lib/panel.mjs";
import { answerHostKey, quickConnect, runCommand, waitForScreen } from "../lib/page.mjs";
import { newSftpTab, paneAction, pick, rowOf, sftpPane, waitForRows } from "../lib/sftp.mjs";
import { showView } from "../lib/views.mjs";

describe("the layout of every view on an iPad", () => {
  /** @type {import("../lib/fixture.mjs").World} */
  let world;
  let skip = "";
  /** @type {import("playwright-core").Page} */
  let page;

  /**
   * Opens the left navigation (folded away on a touch device) and shows a view.
   * @param {string} label
   */
  const show = async (label) => {
    if ((await page.locator(".app-body.nav-open").count()) === 0) await page.click(".top-bar button[title=Menu]");
    await showView(page, label);
  };

  before(async () => {
    world = await startWorld({ passwordServers: 1, userAgent: iPadUserAgent, hasTouch: true, appHome: true });
    page = world.page;
    await page.setViewportSize(iPadSize);
    skip = await skipReason(page, world.app, ["ssh_connect", "vault_save_host", "local_list_dir"]);
    const sshd = world.sshds[0];
    await seedHost(world, { name: "a host with a rather long name for its card", sshd, password: sshd.password });
    await saveSnippet(world, "disk usage of every mounted file system", "df -h");
    const home = /** @type {string} */ (world.home);
    fs.mkdirSync(path.join(home, "projects/corvane/e2e/fixtures/deeper"), { recursive: true });
    for (let i = 0; i < 30; i++) fs.writeFileSync(path.join(home, `file-${String(i).padStart(2, "0")}.txt`), "x");
    // The files sidebar floats over a touch device's terminal until it is closed once.
    await page.evaluate(() => localStorage.setItem("corvane.filesSidebar", "0"));
    await page.reload();
    await page.waitForSelector(".home-search input");
  });
  after(async () => {
    await world?.stop();
  });

  test("hosts, their menu and their dialogs", async (t) => {
    if (skip) return t.skip(skip);
    await show("Hosts");
    await checkLayout(page, "layout-hosts");
    const c = card(page, "a host with a rather long name for its card");
    await c.hover();
    await c.locator("button[title=Actions]").click();
    await checkLayout(page, "layout-host-menu");
    await page.locator(".card-menu button", { hasText: "Edit" }).click();
    await checkLayout(page, "layout-host-editor");
    await page.locator(".host-editor button", { hasText: "cancel" }).click();
    await page.click("text=Advanced quick connect");
    await checkLayout(page, "layout-advanced-connect");
  });

  test("a terminal with the side panel's tabs and the files sidebar", async (t) => {
    if (skip) return t.skip(skip);
    await show("Hosts");
    await quickConnect(page, targetOf(world.sshds[0]));
    await page.locator(".hostkey-modal").waitFor();
    await checkLayout(page, "layout-host-key");
    await answerHostKey(page, true);
    await page.waitForSelector(".session-tab.selected", { timeout: 20000 });
    await runCommand(page, "echo layout-ready");
    await waitForScreen(page, /^layout-ready$/m, 15000);
    await checkLayout(page, "layout-terminal");
    for (const title of ["Notepad", "Command history"]) {
      await topButton(page, title).click();
      await checkLayout(page, `layout-panel-${title.toLowerCase().replace(" ", "-")}`);
    }
    await page.locator(".panel-tabs button[title=Snippets]").click();
    await checkLayout(page, "layout-panel-snippets");
    await page.locator(".panel-tabs button[title=Theme]").click();
    await checkLayout(page, "layout-panel-theme");
    await topButton(page, "Settings panel").click();
    await topButton(page, "Toggle file sidebar (session view)").click();
    await page.locator("aside.files-sidebar .fsb-crumb").last().waitFor();
    await page.waitForFunction(() => !document.querySelector(".fsb-list")?.textContent?.includes("loading…"));
    await checkLayout(page, "layout-files-sidebar");
    await page.locator("aside.files-sidebar button[title='Hide file sidebar']").click();
  });

  test("the SFTP view, its menu and its dialogs", async (t) => {
    if (skip) return t.skip(skip);
    await newSftpTab(page);
    const right = sftpPane(page, "right");
    // The listing comes whole: its first file drawn means it is all there.
    await rowOf(right, "file-00.txt").waitFor();
    await checkLayout(page, "layout-sftp-picker");
    await pick(sftpPane(page, "left"), "Local");
    await waitForRows(sftpPane(page, "left"), await right.locator(".entry-name").allTextContents());
    await right.locator("button[title='Type a path']").click();
    await right.locator(".path-form input").fill(path.join(/** @type {string} */ (world.home), "projects/corvane/e2e"));
    await right.locator(".path-form input").press("Enter");
    await rowOf(right, "fixtures").waitFor();
    await checkLayout(page, "layout-sftp");
    await right.locator(".pane-actions > button").click();
    await checkLayout(page, "layout-sftp-actions");
    await right.locator(".pane-actions > button").click();

    const left = sftpPane(page, "left");
    await rowOf(left, "file-00.txt").click();
    await paneAction(left, "Edit Permissions");
    await checkLayout(page, "layout-sftp-permissions");
    await page.locator(".permissions-modal button", { hasText: "Cancel" }).click();
    await paneAction(left, "Delete");
    await checkLayout(page, "layout-sftp-delete");
    await page.locator(".modal button", { hasText: "Cancel" }).click();
    await paneAction(left, "View");
    await page.locator(".viewer-modal").waitFor();
    await checkLayout(page, "layout-viewer");
    await page.locator(".viewer-modal .viewer-close").click();
  });

  test("the other main views and their dialogs", async (t) => {
    if (skip) return t.skip(skip);
    /** Each view, and the button that opens its dialog with the dialog's cancel. */
    const views = [
      ["Keychain", "keychain", ".keys-header button.primary", ".key-form"],
      ["Known Hosts", "known-hosts"],
      ["Snippets", "snippets", ".snippets-view .home-toolbar button", ".snippet-editor"],
      ["Port Forwarding", "forwards", ".forwards-view .home-toolbar button", ".forward-editor"],
      ["Notifications", "notifications"],
      ["Settings", "settings"],
    ];
    for (const [label, name, opener, dialog] of views) {
      await show(label);
      await checkLayout(page, `layout-${name}`);
      if (!opener || !dialog) continue;
      await page.click(opener);
      await checkLayout(page, `layout-${name}-dialog`);
      await page.locator(`${dialog} button`, { hasText: "cancel" }).click();
    }
    await page.locator(".settings-nav button", { hasText: /^Terminal$/ }).click();
    await checkLayout(page, "layout-settings-terminal");
  });
});
