// The tooltips the views give stand over the names they hold, however long
// and cut the names are: a host's card (also in the SFTP picker), a workspace
// pane's strip, a history entry and a snippet in the side panel. In the SFTP
// panes, where no view gives one, a cut name has its full name as its own.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startWorldWithHost } from "../lib/fixture.mjs";
import { card, connectCard, saveSnippet } from "../lib/hosts.mjs";
import { checkLayout } from "../lib/layout.mjs";
import { eventually, runCommand, selectedSessionId } from "../lib/page.mjs";
import { panelTab, topButton } from "../lib/panel.mjs";
import { drag, pane, tabOf, workspaceTab } from "../lib/panes.mjs";
import { goTo, newSftpTab, pick, rowOf, sftpPane } from "../lib/sftp.mjs";

/** @typedef {import("../lib/page.mjs").Page} Page */
/** @typedef {import("playwright-core").Locator} Locator */

const hostName = `a host whose name runs on ${"and on ".repeat(12)}to its end`;
const fileName = `a file whose name runs on ${"and on ".repeat(16)}to its end.txt`;
const command = `echo ${"a-long-command-line-".repeat(8)}end`;
const snippetName = `a snippet whose name runs on ${"and on ".repeat(8)}to its end`;

/**
 * The tooltip a pointer resting on the middle of `element` gets: the title of
 * what is drawn there, or of the nearest element around it that has one.
 * Also whether `element` is cut (its text runs past its box).
 * @param {Locator} element
 */
async function tooltipOver(element) {
  await element.scrollIntoViewIfNeeded();
  return element.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return {
      tooltip: hit?.closest("[title]")?.getAttribute("title") ?? null,
      cut: el.scrollWidth > el.clientWidth + 1,
    };
  });
}

describe("tooltips over cut names", () => {
  /** @type {import("../lib/fixture.mjs").World} */
  let world;
  /** @type {import("../lib/rig.mjs").Sshd} */
  let sshd;
  let skip = "";

  before(async () => {
    ({ world, sshd, skip } = await startWorldWithHost({
      needed: ["ssh_connect_host", "ssh_connect_sftp_host", "sftp_list", "snippet_save"],
      name: hostName,
      tree: [
        ["tips", null],
        [`tips/${fileName}`, "x\n"],
        ["tips/short.txt", "y\n"],
      ],
      viewport: { width: 1200, height: 800 },
    }));
  });
  after(async () => {
    await world?.stop();
  });

  test("each place the views give a tooltip shows it over its cut name; a cut SFTP name shows itself", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    const address = `${sshd.user}@127.0.0.1:${sshd.port}`;
    await saveSnippet(world, snippetName, command);

    // The host's card.
    assert.deepEqual(await tooltipOver(card(page, hostName).locator(".host-title")), { tooltip: address, cut: true });

    // Two sessions in a workspace: each pane's strip.
    await connectCard(page, hostName);
    const first = await selectedSessionId(page);
    await runCommand(page, command);
    await connectCard(page, hostName, { trust: false });
    const second = await selectedSessionId(page);
    await drag(page, tabOf(page, second), tabOf(page, first));
    await workspaceTab(page).waitFor();
    for (const id of [first, second]) {
      assert.deepEqual(await tooltipOver(pane(page, id).locator(".pane-strip .pane-title")), {
        tooltip: "Drag to rearrange, or onto a workspace tab to move it there",
        cut: true,
      });
    }

    // The side panel: a history entry and a snippet, with a session active and with none.
    await topButton(page, "Command history").click();
    const entry = page.locator(".history-insert", { hasText: command }).locator(".history-text");
    await eventually(page, async () => (await entry.count()) === 1, "the command in the history", 15000);
    assert.deepEqual(await tooltipOver(entry), { tooltip: "Insert into the focused shell", cut: true });
    await panelTab(page, "Snippets").click();
    const snippet = page.locator(".snippet-insert", { hasText: snippetName }).locator(".panel-snippet-name");
    assert.deepEqual(await tooltipOver(snippet), { tooltip: `Insert into the focused shell: ${command}`, cut: true });
    await checkLayout(page, "tooltips-panel");
    await topButton(page, "Command history").click();

    // The SFTP picker's card, then the cut name of a file in a pane.
    await newSftpTab(page);
    const left = sftpPane(page, "left");
    const pickerCard = left.locator(".picker-card", { hasText: hostName }).locator(".picker-title");
    assert.deepEqual(await tooltipOver(pickerCard), { tooltip: address, cut: true });
    await pick(left, hostName);
    await left.locator(".sftp-list").waitFor({ timeout: 20000 });
    await goTo(left, `${sshd.home}/tips`, [fileName, "short.txt"]);
    assert.deepEqual(await tooltipOver(rowOf(left, fileName).locator(".entry-name")), { tooltip: fileName, cut: true });
    await checkLayout(page, "tooltips-sftp");
  });

  test("no page error and no Content-Security-Policy violation", async (t) => {
    if (skip) return t.skip(skip);
    assert.deepEqual(await world.browser.violations(), []);
    assert.deepEqual(world.browser.pageErrors, []);
  });
});
