// Folders of many names in the SFTP panes and the files sidebar: the page
// answers a key and a click while a listing of 100,000 remote or 20,000 local
// names arrives and is put in order, and says so meanwhile ("loading…", then
// with the count so far, over the rows before); the list draws only the rows in sight,
// scrolls to its last row, and selects (Select All too), sorts and moves by
// keyboard as a short one does. The bounds are liveness bounds, far above a quiet machine's
// time on a machine with every core taken (drawing 100,000 rows froze the
// page for minutes, 20,000 local ones for 17 s).
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { connectTerminal, startWorld } from "../lib/fixture.mjs";
import { seedHost } from "../lib/hosts.mjs";
import { answerHostKey, eventually } from "../lib/page.mjs";
import { sidebar, sidebarRow } from "../lib/remote.mjs";
import { newSftpTab, paneAction, pick, rowOf, sftpPane, shownRowCount, typePath } from "../lib/sftp.mjs";

const liveMs = 20000;
const listMs = 120000;
const remoteCount = 100000;
const localCount = 20000;
const nameOf = (/** @type {number} */ i) => `name-${String(i).padStart(6, "0")}.txt`;

/**
 * Empty files named name-000000.txt and on, readable by every user.
 * @param {string} dir
 * @param {number} count
 */
function plantNames(dir, count) {
  fs.mkdirSync(dir, { recursive: true, mode: 0o755 });
  fs.chmodSync(dir, 0o755);
  for (let i = 0; i < count; i++) fs.writeFileSync(path.join(dir, nameOf(i)), "x".repeat(i % 10), { mode: 0o644 });
}

describe("big folders", () => {
  /** @type {import("../lib/fixture.mjs").World} */
  let world;
  // Readable by the users of both servers: the terminal's and the saved host's.
  const shared = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-e2e-big-"));
  const remote = path.join(shared, "remote");
  before(async () => {
    fs.chmodSync(shared, 0o755);
    plantNames(remote, remoteCount);
    world = await startWorld({ passwordServers: 1, appHome: true });
    if (!world.home) throw new Error("no home of the app's own");
    plantNames(path.join(world.home, "local-big"), localCount);
    await seedHost(world, { name: "big", sshd: world.sshds[1], password: world.sshds[1].password });
  });
  after(async () => {
    await world?.stop();
    fs.rmSync(shared, { recursive: true, force: true });
  });

  /**
   * Until `done`: a key typed into the other pane's filter shows there, and a
   * click on one of its column headings sorts it, each within the liveness
   * bound; answers the slowest of each and how many rounds ran.
   * @param {import("playwright-core").Locator} other
   * @param {() => Promise<boolean>} done
   */
  async function answersWhile(other, done) {
    const filter = other.locator(".pane-filter");
    let echoMs = 0;
    let clickMs = 0;
    let rounds = 0;
    while (!(await done())) {
      const key = rounds % 2 === 0 ? "q" : "w";
      await filter.fill("", { timeout: liveMs });
      const t0 = Date.now();
      await filter.press(key, { timeout: liveMs });
      await eventually(
        world.page,
        async () => (await filter.inputValue()) === key,
        `the echo of a key (round ${rounds})`,
        liveMs,
      );
      echoMs = Math.max(echoMs, Date.now() - t0);
      const heading = rounds % 2 === 0 ? "Size" : "Name";
      const t1 = Date.now();
      await other.locator("th", { hasText: heading }).click({ timeout: liveMs });
      await other.locator(`th.col-${heading.toLowerCase()} .sort-mark`).waitFor({ timeout: liveMs });
      clickMs = Math.max(clickMs, Date.now() - t1);
      rounds++;
    }
    await filter.fill("");
    // Back to the order by name, ascending.
    const nameMark = other.locator("th.col-name .sort-mark");
    for (let i = 0; i < 2 && (await nameMark.count()) === 0; i++) {
      await other.locator("th", { hasText: "Name" }).click({ timeout: liveMs });
    }
    if ((await nameMark.textContent())?.includes("▼")) await other.locator("th", { hasText: "Name" }).click();
    await eventually(world.page, async () => (await nameMark.textContent())?.includes("▲") ?? false, "by name", liveMs);
    return { echoMs, clickMs, rounds };
  }

  /**
   * The list of a big folder: its count, few rows drawn, its last row in
   * reach, a click that selects, a sort, the keys, and Select All, whose
   * rows the delete dialog counts.
   * @param {import("playwright-core").Locator} pane
   * @param {number} count
   */
  async function behavesAsAList(pane, count) {
    const { page } = world;
    assert.equal(await shownRowCount(pane), count);
    const drawn = await pane.locator("tr.sftp-row").count();
    assert.ok(drawn > 0 && drawn < 200, `${drawn} rows drawn`);
    // The keys: End reaches the last row, Shift+Up selects the two last, Home the first alone.
    const list = pane.locator(".sftp-list");
    // A click into the scrolled list, which has no focus yet, selects the row under it, where it is.
    const box = await list.boundingBox();
    if (!box) throw new Error("no list");
    await page.evaluate(() => /** @type {HTMLElement | null} */ (document.activeElement)?.blur());
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 2000);
    await eventually(page, async () => !(await rowOf(pane, nameOf(0)).isVisible()), "a scrolled list", liveMs);
    await page.mouse.click(box.x + 60, box.y + box.height / 2);
    await eventually(
      page,
      async () => (await pane.locator("tr.sftp-row.selected").count()) === 1,
      "the clicked row selected",
      liveMs,
    );
    assert.equal(await rowOf(pane, nameOf(0)).isVisible(), false, "the list stays where it was scrolled");
    await page.mouse.wheel(0, -2000);
    await rowOf(pane, nameOf(0)).click({ timeout: liveMs });
    await pane.locator("tr.sftp-row.selected").waitFor({ timeout: liveMs });
    await list.press("End");
    await rowOf(pane, nameOf(count - 1)).waitFor({ timeout: liveMs });
    assert.equal(await rowOf(pane, nameOf(count - 1)).getAttribute("aria-selected"), "true");
    await list.press("Shift+ArrowUp");
    await eventually(
      page,
      async () => (await pane.locator("tr.sftp-row.selected").count()) === 2,
      "two rows selected",
      liveMs,
    );
    await list.press("Home");
    await rowOf(pane, nameOf(0)).waitFor({ timeout: liveMs });
    // A scroll by the wheel to the middle draws the rows there.
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 2000);
    await eventually(page, async () => !(await rowOf(pane, nameOf(0)).isVisible()), "a scrolled list", liveMs);
    // Sorting by size descending puts the largest (9 bytes) first.
    await pane.locator("th", { hasText: "Size" }).click({ timeout: liveMs });
    await pane.locator("th", { hasText: "Size" }).click({ timeout: liveMs });
    await list.press("Home");
    await eventually(
      page,
      async () => (await pane.locator("tr.sftp-row .col-size").first().textContent()) === "9 B",
      "the largest first",
      listMs,
    );
    await pane.locator("th", { hasText: "Name" }).click({ timeout: liveMs });

    // Select All, then Ctrl unselects a row: the delete dialog counts the rest, and is cancelled.
    await list.press("Home");
    await paneAction(pane, "Select All");
    await eventually(
      page,
      async () => (await pane.locator("tr.sftp-row:not(.selected)").count()) === 0,
      "every row drawn selected",
      liveMs,
    );
    await rowOf(pane, nameOf(1)).click({ modifiers: ["Control"], timeout: liveMs });
    await eventually(
      page,
      async () => (await rowOf(pane, nameOf(1)).getAttribute("aria-selected")) === "false",
      "the row unselected",
      liveMs,
    );
    assert.equal(await rowOf(pane, nameOf(0)).getAttribute("aria-selected"), "true");
    await paneAction(pane, "Delete");
    const dialog = page.locator(".modal h3");
    await dialog.waitFor({ timeout: liveMs });
    assert.equal(await dialog.textContent(), `Delete ${count - 1} item(s)?`);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached", timeout: liveMs });
  }

  /**
   * `start` begins listing `count` names into `pane`; until they are all
   * listed, `other` answers keys and clicks; then `pane` works as a short
   * list. Answers how many rounds of keys and clicks ran meanwhile, and
   * what the pane said while the listing came.
   * @param {import("node:test").TestContext} t
   * @param {import("playwright-core").Locator} pane
   * @param {import("playwright-core").Locator} other
   * @param {number} count
   * @param {() => Promise<void>} start
   */
  async function listedWhileAnswering(t, pane, other, count, start) {
    const t0 = Date.now();
    // What the pane says while the listing comes: every change to it, drawn or not.
    await pane.evaluate((el) => {
      const said = (window.__said = new Set());
      const watch = new MutationObserver(() => {
        if (window.__said !== said) return watch.disconnect();
        const line = el.querySelector(".sftp-loading, .sftp-empty")?.textContent ?? "";
        if (line.startsWith("loading…")) said.add(line === "loading…" ? "loading…" : "loading… N");
      });
      watch.observe(el, { subtree: true, childList: true, characterData: true });
    });
    await start();
    const listed = async () => {
      if (Date.now() - t0 > listMs) throw new Error("the listing never came");
      return (await shownRowCount(pane)) === count;
    };
    const { echoMs, clickMs, rounds } = await answersWhile(other, listed);
    const said = await world.page.evaluate(() => {
      const seen = [...(window.__said ?? [])].sort();
      window.__said = null;
      return seen;
    });
    t.diagnostic(`said ${said.join(" then ")} while it came`);
    t.diagnostic(
      `slowest echo ${echoMs} ms, click ${clickMs} ms over ${rounds} rounds; listed in ${Date.now() - t0} ms`,
    );
    await behavesAsAList(pane, count);
    return { rounds, said };
  }

  test("the files sidebar lists 100,000 names, draws those in sight and reaches the last by keyboard", async () => {
    const { page } = world;
    await connectTerminal(page, world.sshds[0]);
    const aside = sidebar(page);
    if (!(await aside.isVisible())) await page.click("button[title='Toggle file sidebar (session view)']");
    await aside.locator("input[type=checkbox]").uncheck();
    await aside.locator("button[title='Type a path']").click();
    await aside.locator("input[placeholder='Enter path…']").fill(remote);
    await aside.locator("input[placeholder='Enter path…']").press("Enter");
    await sidebarRow(page, nameOf(0)).waitFor({ timeout: listMs });
    await eventually(page, async () => !(await aside.locator(".fsb-note").isVisible()), "the whole listing", listMs);
    const drawn = await aside.locator(".fsb-row").count();
    assert.ok(drawn > 0 && drawn < 200, `${drawn} rows drawn`);
    const rows = aside.locator(".fsb-rows");
    await rows.focus();
    await rows.press("End");
    await sidebarRow(page, nameOf(remoteCount - 1)).waitFor({ timeout: liveMs });
    // Enter opens the marked file in the viewer, as a click does.
    await rows.press("Enter");
    const title = page.locator(".viewer-title", { hasText: nameOf(remoteCount - 1) });
    await title.waitFor({ timeout: liveMs });
    await page.keyboard.press("Escape");
    await title.waitFor({ state: "hidden", timeout: liveMs });
  });

  test("100,000 remote names: the page answers while they arrive, and the list works as a short one", async (t) => {
    const { page } = world;
    await newSftpTab(page);
    const left = sftpPane(page, "left");
    const right = sftpPane(page, "right");
    await pick(left, "big");
    await answerHostKey(page, true);
    await left.locator(".sftp-list").waitFor({ timeout: 20000 });
    const { rounds, said } = await listedWhileAnswering(t, left, right, remoteCount, () => typePath(left, remote));
    assert.ok(rounds > 0);
    assert.deepEqual(said, ["loading…", "loading… N"]);
  });

  test("20,000 local names: the same", async (t) => {
    const { page } = world;
    const left = sftpPane(page, "left");
    const right = sftpPane(page, "right");
    await listedWhileAnswering(t, right, left, localCount, () => rowOf(right, "local-big").dblclick());
  });

  test("no page error", () => {
    assert.deepEqual(world.browser.pageErrors, []);
  });
});
