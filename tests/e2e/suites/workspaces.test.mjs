// Workspaces against real shells: grouping by drag and drop, the drop zones,
// the four-pane limit, dividers that change the panes' terminal size, and
// closing and ungrouping.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { connectTerminal, skipReason, startWorld } from "../lib/fixture.mjs";
import { eventually, selectedSessionId } from "../lib/page.mjs";
import { topButton } from "../lib/panel.mjs";
import {
  drag,
  pane,
  paneBoxes,
  paneText,
  runIn,
  sessionIds,
  sttySizeIn,
  tabOf,
  waitForPane,
  workspaceTab,
} from "../lib/panes.mjs";
import { checkLayout } from "../lib/layout.mjs";

const near = (a, b, tolerance = 4) => Math.abs(a - b) <= tolerance;

describe("workspaces", () => {
  /** @type {import("../lib/fixture.mjs").World} */
  let world;
  let skip = "";
  /** @type {number[]} */
  const ids = [];
  /** Opens one more session to the rig and answers its id. */
  const open = async () => {
    await world.page.click("button[title=Home]");
    // The host key is trusted since the first connect.
    await connectTerminal(world.page, world.sshds[0], { trust: false });
    const id = await selectedSessionId(world.page);
    ids.push(id);
    return id;
  };

  before(async () => {
    world = await startWorld({ viewport: { width: 1200, height: 800 } });
    skip = await skipReason(world.page, world.app, ["ssh_connect", "ssh_disconnect", "ssh_resize"]);
    if (skip) return;
    await connectTerminal(world.page, world.sshds[0]);
    ids.push(await selectedSessionId(world.page));
  });
  after(async () => {
    await world?.stop();
  });

  test("dragging a tab onto another makes a workspace, half each", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    const [a] = ids;
    const b = await open();
    await drag(page, tabOf(page, b), tabOf(page, a));
    await workspaceTab(page).waitFor();
    assert.equal(await workspaceTab(page).locator(".tab-title").textContent(), "Workspace (2)");
    const box = await paneBoxes(page, [a, b]);
    assert.ok(box[a].x < box[b].x, "A left of B");
    assert.ok(near(box[a].width, box[b].width) && near(box[a].y, box[b].y));
    assert.equal(await page.locator(".tab-strip .session-tab").count(), 0);

    // The dragged session is the active one, and typing goes to it, not to the other shown pane.
    assert.ok(await pane(page, b).evaluate((el) => el.classList.contains("active")));
    await page.keyboard.type("echo typed-$((6*7))");
    await page.keyboard.press("Enter");
    await waitForPane(page, b, /^typed-42$/m);
    assert.doesNotMatch(await paneText(page, a), /typed-42/);
  });

  test("a tab held over a pane's top quarter marks that half; dropping stacks it above the pane", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    const [a] = ids;
    const c = await open();
    await page.click(".workspace-tab");
    await drag(page, tabOf(page, c), pane(page, a), { fx: 0.5, fy: 0.1, release: false });
    await page.locator(`.pane[data-session="${a}"] .drop-highlight.zone-top`).waitFor();
    assert.equal(await page.textContent(".drag-label"), await tabOf(page, c).locator(".tab-title").textContent());
    assert.ok(await page.evaluate(() => document.body.classList.contains("drag-active")));
    await page.mouse.up();
    assert.ok(!(await page.evaluate(() => document.body.classList.contains("drag-active"))));
    await eventually(page, async () => (await workspaceTab(page).textContent()).includes("(3)"), "three panes");
    const box = await paneBoxes(page, [a, c]);
    assert.ok(box[c].y < box[a].y && near(box[c].x, box[a].x) && near(box[c].width, box[a].width), "C above A");
  });

  test("no fifth session joins a workspace: its menu item is disabled and drops do nothing", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    const d = await open();
    await drag(page, tabOf(page, d), workspaceTab(page));
    await eventually(page, async () => (await workspaceTab(page).textContent()).includes("(4)"), "four panes");
    const e = await open();

    await tabOf(page, e).click({ button: "right" });
    const item = page.locator(".context-menu button", { hasText: "Move to Workspace" });
    assert.equal(await item.textContent(), "Move to Workspace (4/4)");
    assert.ok(await item.isDisabled());
    await checkLayout(page, "tab-menu");
    await page.keyboard.press("Escape");

    await drag(page, tabOf(page, e), workspaceTab(page));
    await page.click(".workspace-tab");
    await drag(page, tabOf(page, e), pane(page, ids[0]), { fx: 0.1 });
    assert.ok((await workspaceTab(page).textContent()).includes("(4)"));
    await tabOf(page, e).waitFor();
    await checkLayout(page, "tiled-workspace");
  });

  test("dragging a divider changes what stty size prints in the panes, within 20 % and 80 %", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    await page.click(".workspace-tab");
    const d = ids[3]; // the right-hand pane, joined with 0.3 of the width
    const before = await sttySizeIn(page, d);
    const divider = page.locator('.divider[data-path=""]');
    const area = await page.locator(".session-area").boundingBox();
    const handle = await divider.boundingBox();
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(area.x + 2, handle.y + handle.height / 2, { steps: 8 });
    await page.mouse.up();
    const box = await pane(page, d).boundingBox();
    assert.ok(near(box.width, area.width * 0.8, 8), `the pane takes 80 % (${box.width} of ${area.width})`);
    const wider = await eventually(
      page,
      async () => {
        const s = await sttySizeIn(page, d);
        return s.cols > before.cols ? s : null;
      },
      "more columns",
    );
    assert.equal(wider.rows, before.rows);

    await page.mouse.move(area.x + area.width * 0.2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(area.x + area.width - 2, handle.y + handle.height / 2, { steps: 8 });
    await page.mouse.up();
    const narrow = await pane(page, d).boundingBox();
    assert.ok(near(narrow.width, area.width * 0.2, 8), "the pane keeps 20 %");
    await eventually(page, async () => (await sttySizeIn(page, d)).cols < before.cols, "fewer columns");
  });

  test("closing a pane, moving one out, and dragging one onto the strip dissolves the workspace", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    await page.click(".workspace-tab");
    const [a, b, c, d] = ids;
    await pane(page, d).locator(".pane-strip button[title='Close session']").click();
    await eventually(page, async () => (await workspaceTab(page).textContent()).includes("(3)"), "three panes");
    assert.ok(!(await sessionIds(page)).includes(d));

    await pane(page, c).locator(".pane-strip").click({ button: "right" });
    await checkLayout(page, "pane-strip-menu");
    await page.locator(".context-menu button", { hasText: "Move out of workspace" }).click();
    await tabOf(page, c).waitFor();
    assert.ok((await workspaceTab(page).textContent()).includes("(2)"));

    await page.click(".workspace-tab");
    await drag(page, pane(page, b).locator(".pane-strip"), page.locator(".tab-strip"), { fx: 0.9 });
    await workspaceTab(page).waitFor({ state: "detached" });
    await tabOf(page, a).waitFor();
    await tabOf(page, b).waitFor();

    // Panes still answer after all the moves.
    await tabOf(page, b).click();
    await runIn(page, b, "echo still-$((6*7))");
    await waitForPane(page, b, /^still-42$/m);
  });

  test("closing a workspace disconnects and removes its sessions", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    const [a, b] = ids;
    await drag(page, tabOf(page, b), tabOf(page, a));
    await workspaceTab(page).waitFor();
    const before = (await sessionIds(page)).length;
    await page.click(".workspace-tab button[title='Close workspace (disconnects its sessions)']");
    await workspaceTab(page).waitFor({ state: "detached" });
    assert.equal((await sessionIds(page)).length, before - 2);
    assert.equal(world.browser.sent("ssh_disconnect").filter((c) => [a, b].includes(c.args.sessionId)).length, 2);
  });

  test("at 800×600 the side panel and the files sidebar squeeze two panes and give the room back: no line is lost", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    await page.setViewportSize({ width: 800, height: 600 });
    const a = await open();
    const b = await open();
    await drag(page, tabOf(page, b), tabOf(page, a));
    await workspaceTab(page).waitFor();
    const lines = [...Array.from({ length: 8 }, (_, i) => `line ${i + 1}`), "MARKER", "204"];
    for (const id of [a, b]) {
      // A prompt as long as a working folder makes it: it wraps in a squeezed pane.
      await runIn(page, id, "PS1='corvane-nopw@vm:~/projects/corvane/apps/desktop$ '");
      const loop = lines
        .slice(0, 9)
        .map((l) => `'${l}'`)
        .join(" ");
      await runIn(page, id, `clear; for l in ${loop}; do echo "$l"; done; echo $((6*34))`);
      await waitForPane(page, id, /^204$/m);
    }
    /** The sizes sent for a pane so far. */
    const resizes = (/** @type {number} */ id) =>
      world.browser.sent("ssh_resize").filter((c) => c.args.sessionId === id).length;
    const settled = async () => {
      // The panel's width runs 0.15 s; the sizes follow once it has settled.
      const count = () => [a, b].map(resizes).join();
      let last = "";
      await eventually(
        page,
        async () => {
          const now = count();
          const same = now === last;
          last = now;
          await page.waitForTimeout(400);
          return same;
        },
        "the sizes to settle",
      );
    };
    const sidebar = page.locator("aside.files-sidebar");
    const toggleSidebar = () => topButton(page, "Toggle file sidebar (session view)").click();
    const sidebarWasOpen = (await sidebar.count()) > 0;
    if (sidebarWasOpen) await toggleSidebar();
    await settled();
    /** Each terminal is as wide as its pane shows, however narrow: no column lies beyond the edge. */
    const uncut = async () => {
      for (const id of [a, b]) {
        const [screen, body] = await Promise.all(
          [".xterm-screen", ".pane-body"].map((sel) => pane(page, id).locator(sel).boundingBox()),
        );
        assert.ok(screen && body && screen.x + screen.width <= body.x + body.width + 1, `pane ${id} is cut`);
      }
    };

    // The side panel's width runs over 0.15 s: the squeeze and the release are told once each.
    const before = [a, b].map(resizes);
    await topButton(page, "Settings panel").click();
    await settled();
    const squeezed = [a, b].map(resizes);
    await uncut();
    await topButton(page, "Settings panel").click();
    await settled();
    const released = [a, b].map(resizes);
    for (const i of [0, 1]) assert.deepEqual([squeezed[i] - before[i], released[i] - squeezed[i]], [1, 1]);

    // Both at once leave each pane a few columns; all comes back when they close.
    await toggleSidebar();
    await topButton(page, "Settings panel").click();
    await settled();
    await uncut();
    await topButton(page, "Settings panel").click();
    await sidebar.locator("button[title='Hide file sidebar']").click();
    await settled();
    for (const id of [a, b]) {
      const text = await paneText(page, id);
      for (const line of lines) assert.match(text, new RegExp(`^${line}$`, "m"), `pane ${id} lost "${line}":\n${text}`);
    }
    if (sidebarWasOpen) await toggleSidebar();
    await page.setViewportSize({ width: 1200, height: 800 });
    await page.click(".workspace-tab button[title='Close workspace (disconnects its sessions)']");
    await workspaceTab(page).waitFor({ state: "detached" });
  });

  test("a pane squeezed to a few columns and widened again still shows its earlier output", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    const a = await open();
    const b = await open();
    await drag(page, tabOf(page, b), tabOf(page, a));
    await workspaceTab(page).waitFor();
    const wide = await sttySizeIn(page, b);
    await runIn(page, b, "echo key-login-ok; echo second-$((6*7))");
    await waitForPane(page, b, /^second-42$/m);
    /** The columns the page last gave the session. */
    const cols = () =>
      world.browser
        .sent("ssh_resize")
        .filter((c) => c.args.sessionId === b)
        .at(-1)?.args.cols;

    // The right pane at 20 % beside the files sidebar and the side panel, in a narrower window.
    const divider = page.locator('.divider[data-path=""]');
    const handle = await divider.boundingBox();
    const area = await page.locator(".session-area").boundingBox();
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(area.x + area.width - 2, handle.y + handle.height / 2, { steps: 8 });
    await page.mouse.up();
    const sidebar = page.locator("aside.files-sidebar");
    const sidebarWasOpen = (await sidebar.count()) > 0;
    if (!sidebarWasOpen) await topButton(page, "Toggle file sidebar (session view)").click();
    await topButton(page, "Settings panel").click();
    await page.setViewportSize({ width: 720, height: 800 });
    await eventually(page, async () => ((await pane(page, b).boundingBox())?.width ?? 999) < 60, "a narrow pane");
    await eventually(page, () => Promise.resolve(Number(cols()) < wide.cols), "fewer columns");
    await page.waitForTimeout(500);

    await topButton(page, "Settings panel").click();
    if (!sidebarWasOpen) await sidebar.locator("button[title='Hide file sidebar']").click();
    await page.setViewportSize({ width: 1200, height: 800 });
    await eventually(page, async () => ((await pane(page, b).boundingBox())?.width ?? 0) > 150, "a wider pane");
    // The layout settles over a few frames after the window grows: the divider is grabbed where it stays.
    /** @type {{ x: number, y: number } | null} */
    let last = null;
    const back = await eventually(
      page,
      async () => {
        const box = await divider.boundingBox();
        const settled = box && last && Math.abs(box.x - last.x) < 1 && Math.abs(box.y - last.y) < 1;
        last = box;
        await page.waitForTimeout(200);
        return settled ? box : null;
      },
      "a settled divider",
    );
    const wider = await page.locator(".session-area").boundingBox();
    if (!back || !wider) throw new Error("no divider");
    await page.mouse.move(back.x + back.width / 2, back.y + back.height / 2);
    await page.mouse.down();
    await page.mouse.move(wider.x + wider.width / 2, back.y + back.height / 2, { steps: 8 });
    await page.mouse.up();
    // The drag back ends within a few pixels of the old split, not on it.
    await eventually(page, () => Promise.resolve(Number(cols()) >= wide.cols - 2), "the pane's columns again");
    const text = await waitForPane(page, b, /^second-42$/m);
    assert.match(text, /^key-login-ok$/m);
  });

  test("at 800×600 with seven tabs the strip scrolls with the wheel, and its menu reaches every tab", async (t) => {
    if (skip) return t.skip(skip);
    const { page } = world;
    await page.setViewportSize({ width: 800, height: 600 });
    const tabs = page.locator(".tab-strip .session-tab");
    while ((await tabs.count()) < 7) await open();
    const scroller = page.locator(".tab-strip .tab-scroll");
    const overflow = page.locator(".tab-strip button[title='All tabs']");
    await overflow.waitFor();
    await checkLayout(page, "tab-strip-overflow");

    // The first tab selected, the strip shows its start; the wheel turned as a mouse turns it scrolls it sideways.
    await tabs.first().click();
    await eventually(page, async () => (await scroller.evaluate((el) => el.scrollLeft)) === 0, "the strip's start");
    await scroller.hover();
    await page.mouse.wheel(0, 400);
    await eventually(page, async () => (await scroller.evaluate((el) => el.scrollLeft)) > 0, "the strip to scroll");

    // The menu lists every tab (after the SFTP pseudo-tab); the last one chosen there is selected and in sight.
    await overflow.click();
    const items = page.locator(".context-menu button");
    const all = page.locator(".tab-scroll").locator(".session-tab, .workspace-tab");
    const titles = await all.locator(".tab-title").allTextContents();
    assert.deepEqual(await items.allTextContents(), ["SFTP", ...titles]);
    await items.last().click();
    const last = all.last();
    await eventually(
      page,
      async () => (await last.getAttribute("class"))?.includes("selected"),
      "the last tab selected",
    );
    await eventually(
      page,
      async () => {
        const [tab, strip] = await Promise.all([last.boundingBox(), scroller.boundingBox()]);
        return tab && strip && tab.x >= strip.x - 1 && tab.x + tab.width <= strip.x + strip.width + 1;
      },
      "the last tab in sight",
    );
    await page.setViewportSize({ width: 1200, height: 800 });
  });

  test("no page error and no Content-Security-Policy violation", async (t) => {
    if (skip) return t.skip(skip);
    assert.deepEqual(await world.browser.violations(), []);
    assert.deepEqual(world.browser.pageErrors, []);
  });
});
