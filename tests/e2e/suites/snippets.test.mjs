// The Snippets view against a real shell: the editor, deletion, "Run" into
// the active terminal only, and a saved host's on-connect snippet after an
// edit and after a deletion.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { skipReason, startWorld } from "../lib/fixture.mjs";
import { card, saveSnippet, seedHost, showHosts } from "../lib/hosts.mjs";
import { answerHostKey, eventually, runCommand, screenText, waitForScreen } from "../lib/page.mjs";
import { listRow, reshowView, showView } from "../lib/views.mjs";
import { checkLayout } from "../lib/layout.mjs";

const needed = ["snippet_list", "snippet_save", "snippet_delete", "vault_save_host", "ssh_connect_host", "ssh_write"];
const noTarget = "No connected session — open a terminal first";

describe("snippets view", () => {
  /** @type {import("../lib/fixture.mjs").World} */
  let world;
  let skip = "";
  /** @type {import("../lib/rig.mjs").Sshd} */
  let sshd;
  before(async () => {
    world = await startWorld({ servers: 0, passwordServers: 1 });
    [sshd] = world.sshds;
    skip = await skipReason(world.page, world.app, needed);
    if (!skip) await seedHost(world, { name: "box", sshd, password: sshd.password });
  });
  after(async () => {
    await world?.stop();
  });

  /** @param {import("../lib/page.mjs").Page} page */
  const editor = (page) => page.locator(".modal.snippet-editor");
  /**
   * @param {import("../lib/page.mjs").Page} page
   * @param {string} name
   */
  const runButton = (page, name) => listRow(page, name).locator("button", { hasText: "Run" });
  /** @returns {Promise<{ id: string, name: string, command: string }[]>} */
  const stored = async () =>
    /** @type {{ id: string, name: string, command: string }[]} */ (await world.call("snippet_list"));

  /**
   * Opens a tab of the saved host by its card and waits for its shell.
   * @param {import("../lib/page.mjs").Page} page
   * @param {string} name
   * @param {{ trust?: boolean, type?: boolean }} [options] `type` false leaves the shell to its on-connect snippet
   */
  async function connectCard(page, name, { trust = false, type = true } = {}) {
    await showHosts(page);
    const tabs = await page.locator(".session-tab").count();
    await card(page, name).click();
    if (trust) await answerHostKey(page, true);
    await eventually(page, async () => (await page.locator(".session-tab").count()) > tabs, "the new tab", 20000);
    await waitForScreen(page, /\$$/m, 15000);
    if (!type) return;
    await runCommand(page, "echo tab-ready");
    await waitForScreen(page, /^tab-ready$/m, 15000);
  }

  test("create, edit and delete at the first click", async (t) => {
    if (skip) return t.skip(skip);
    const { page, browser } = world;
    await showView(page, "Snippets");
    assert.equal(
      await page.textContent(".snippets-view > .hint"),
      "No snippets yet — save frequently used commands with “New snippet” and run them into any connected terminal.",
    );

    await page.click(".snippets-view .home-toolbar button:has-text('New snippet')");
    assert.equal(await editor(page).locator("h3").textContent(), "New snippet");
    await checkLayout(page, "snippet-editor");
    assert.equal(
      await editor(page).locator("textarea").getAttribute("placeholder"),
      "command (e.g. sudo journalctl -xe)",
    );
    await editor(page).locator('input[placeholder="name"]').fill("disk");
    await editor(page).locator("textarea").fill("df -h");
    await editor(page).locator("button[type=submit]").click();
    await editor(page).waitFor({ state: "detached" });
    await listRow(page, "disk").waitFor();
    assert.equal(await listRow(page, "disk").locator(".row-sub").textContent(), "df -h");
    const [created] = await stored();

    await listRow(page, "disk").locator("button", { hasText: "Edit" }).click();
    assert.equal(await editor(page).locator("h3").textContent(), "Edit snippet");
    assert.equal(await editor(page).locator('input[placeholder="name"]').inputValue(), "disk");
    assert.equal(await editor(page).locator("textarea").inputValue(), "df -h");
    await editor(page).locator('input[placeholder="name"]').fill("  ");
    await editor(page).locator("textarea").fill("df -i ");
    await editor(page).locator("button[type=submit]").click();
    await editor(page).waitFor({ state: "detached" });
    // Saved as typed, under the same id.
    assert.deepEqual(browser.sent("snippet_save").at(-1).args, {
      snippet: { id: created.id, name: "  ", command: "df -i " },
    });
    assert.deepEqual(await stored(), [{ id: created.id, name: "  ", command: "df -i " }]);

    await page.locator(".forward-row button", { hasText: "Delete" }).click();
    await page.locator(".snippets-view > .hint").waitFor();
    assert.deepEqual(await stored(), []);
  });

  test("Run: disabled without a connected active tab; two lines run in the active terminal", async (t) => {
    if (skip) return t.skip(skip);
    const { page, browser } = world;
    await saveSnippet(world, "two lines", "echo one-$((1+1))\necho two-$((1+2))");
    await saveSnippet(world, "marker", "echo marker-$((5*5))");
    await reshowView(page, "Snippets");
    await listRow(page, "two lines").waitFor();
    assert.equal(await runButton(page, "two lines").isDisabled(), true);
    assert.equal(await runButton(page, "two lines").getAttribute("title"), noTarget);
    await checkLayout(page, "snippets");

    await connectCard(page, "box", { trust: true });
    const tabTitle = await page.textContent(".session-tab.selected .tab-title");
    await showView(page, "Snippets");
    assert.equal(await runButton(page, "two lines").isEnabled(), true);
    assert.equal(await runButton(page, "two lines").getAttribute("title"), `Run in ${tabTitle}`);
    await runButton(page, "two lines").click();
    await page.locator(".snippets-view").waitFor({ state: "detached" });
    await waitForScreen(page, (text) => /^one-2$/m.test(text) && /^two-3$/m.test(text), 15000);
    const bytes = /** @type {number[]} */ (browser.sent("ssh_write").at(-1).args.data);
    assert.equal(Buffer.from(bytes).toString("utf8"), "echo one-$((1+1))\necho two-$((1+2))\n");

    // A connected tab that is not the active one is no target.
    await connectCard(page, "box");
    await runCommand(page, "exit");
    await page.locator(".session-tab.selected .status-closed").waitFor({ timeout: 15000 });
    await showView(page, "Snippets");
    assert.equal(await runButton(page, "marker").isDisabled(), true);
    assert.equal(await runButton(page, "marker").getAttribute("title"), noTarget);
  });

  test("a host's on-connect snippet runs its edited command, and nothing once it is deleted", async (t) => {
    if (skip) return t.skip(skip);
    const { page, browser } = world;
    const greet = await saveSnippet(world, "greet", "echo v1-$((2*3))");
    await seedHost(world, { name: "greeted", sshd, password: sshd.password, connectSnippetId: greet.id });
    await reshowView(page, "Snippets");
    await listRow(page, "greet").locator("button", { hasText: "Edit" }).click();
    await editor(page).locator("textarea").fill("echo v2-$((3*3))");
    await editor(page).locator("button[type=submit]").click();
    await editor(page).waitFor({ state: "detached" });
    await eventually(page, async () => (await stored()).some((s) => s.command === "echo v2-$((3*3))"), "the edit");

    await connectCard(page, "greeted", { type: false });
    const text = await waitForScreen(page, /^v2-9$/m, 10000);
    assert.doesNotMatch(text, /v1-6/);

    await showView(page, "Snippets");
    await listRow(page, "greet").locator("button", { hasText: "Delete" }).click();
    await listRow(page, "greet").waitFor({ state: "detached" });
    const writes = browser.sent("ssh_write").length;
    await connectCard(page, "greeted", { type: false });
    // Past the snippet's delay, no snippet was written.
    await page.waitForTimeout(1500);
    const sent = browser.sent("ssh_write").slice(writes);
    assert.ok(
      sent.every(
        (c) =>
          !Buffer.from(/** @type {number[]} */ (c.args.data))
            .toString()
            .includes("v2-"),
      ),
    );
    assert.doesNotMatch(await screenText(page), /v2-9/);
  });

  test("no page error and no Content-Security-Policy violation", async (t) => {
    if (skip) return t.skip(skip);
    assert.deepEqual(await world.browser.violations(), []);
    assert.deepEqual(world.browser.pageErrors, []);
  });
});
