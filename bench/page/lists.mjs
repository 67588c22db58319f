// Folders of many names listed as a user lists them, against OpenSSH on the
// same folder in the same run:
// - ours: from the Enter of the folder's typed path to the frame that shows
//   its first rows sorted (the listing's whole count and its first name in
//   the pane's order), in headless Chromium over the loopback transport and
//   in the desktop window (WebKitGTK under Xvfb, the test build's probe
//   program with bench/desktop/lists.js in its page); a server's folder in a
//   pane of an SFTP tab on a saved host ("remote"), the same folder in the
//   local pane ("local"), and in the files sidebar ("sidebar", not by default);
// - OpenSSH's: `sftp` listing it sorted (`ls -1`), the command alone in one
//   long-lived `sftp` on the same server with the same key exchange and
//   cipher (openssh_sftp.mjs); for the local pane `ls -l` of the folder;
// - the page's main thread meanwhile: its longest task from the Enter until
//   the listing is drawn (target: none over 100 ms, 200 ms with `--busy`);
//   in the desktop window a 16 ms timer's lateness (WebKit gives no long-task
//   entries);
// - then a wheel step to the frame with the new rows, and a click on a row
//   to the frame that shows it selected (target: within 100 ms); in the
//   desktop window a scroll step and a click dispatched in the page;
// - the served page's memory for the listing: its heap and array buffers
//   after the listing against before (Runtime.getHeapUsage, the heap
//   collected first), against the bytes of the listing's binary pieces
//   (target: at most twice);
// - in a remote pane, Select All from a row's menu and what reads the whole
//   selection next (see bench/README.md).
// Playwright sets the page up and lets go before anything is measured: its
// DevTools instrumentation copies every WebSocket frame on the page's main
// thread (quiet_chromium.mjs).
// Usage: node bench/page/lists.mjs BUILD_DIR [--busy]
// (BENCH_PAGE_LIST_NAMES gives the folders' sizes, "100000,1000000" by default;
// BENCH_PAGE_LIST_VIEWS the lists, "remote,local" by default, "sidebar" too;
// BENCH_PAGE_LIST_DIR a place to keep the folders between runs;
// BENCH_LISTS_WHERE "page" or "desktop" runs only that part;
// BENCH_PAGE_LIST_TRACE=1 traces the served page's listing and says what
// held each task over the target.)
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { openSftp } from "./openssh_sftp.mjs";
import { busy, cpuLoad, e2eLib, percentile, quietPage, skipUnlessReady, startQuietWorld } from "./start.mjs";
import { traceMainThread } from "./quiet_session.mjs";

const counts = (process.env.BENCH_PAGE_LIST_NAMES ?? "100000,1000000").split(",").map(Number);
const viewNames = (process.env.BENCH_PAGE_LIST_VIEWS ?? "remote,local").split(",");
const where = process.env.BENCH_LISTS_WHERE ?? "both";
const nameOf = (/** @type {number} */ i) => `listed-${String(i).padStart(7, "0")}.txt`;
/** The longest main-thread task allowed while a listing comes. */
const taskTarget = busy ? 200 : 100;

await skipUnlessReady("page lists");
const { startSshd } = await e2eLib("rig");
const { answerHostKey, appCall } = await e2eLib("page");
const { connectCard, seedHost } = await e2eLib("hosts");
const { newSftpTab, pick, sftpPane } = await e2eLib("sftp");

/**
 * The init script: the Enter of the typed path, a listing's pieces and its
 * answer as they reach the page, the page's long tasks, clicks, wheels and
 * a frame recorder.
 */
function listTap() {
  const tap = (window.__lists = {
    ids: new Set(),
    streams: new Set(),
    enter: null,
    answer: null,
    pieceBytes: 0,
    long: [],
    frames: [],
    wheels: [],
    clicks: [],
    recording: false,
  });
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      // Registered before the page's own handler: the time is the arrival, before the page reads it.
      this.addEventListener("message", (e) => {
        if (tap.ids.size === 0) return;
        if (typeof e.data === "string") {
          // A frame may hold a batch: the opening and the answer are looked for anywhere in it.
          for (const m of e.data.matchAll(/\{"stream":(\d+),"id":(\d+),/g))
            if (tap.ids.has(Number(m[2]))) tap.streams.add(Number(m[1]));
          for (const m of e.data.matchAll(/\{"id":(\d+),"(ok|err)":/g))
            if (tap.ids.has(Number(m[1]))) tap.answer = performance.now();
          return;
        }
        const bytes = new Uint8Array(e.data);
        if (bytes[0] === 0 && bytes.length >= 5 && tap.streams.has(new DataView(e.data).getUint32(1, true)))
          tap.pieceBytes += bytes.length - 5;
      });
    }
    send(data) {
      if (typeof data === "string" && /"cmd":"(sftp_list|local_list_dir)"/.test(data)) {
        const m = /^\{"id":(\d+),/.exec(data);
        if (m) tap.ids.add(Number(m[1]));
      }
      super.send(data);
    }
  };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) tap.long.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: "longtask", buffered: true });
  addEventListener(
    "keydown",
    (e) => {
      if (tap.recording && e.key === "Enter") tap.enter = e.timeStamp;
    },
    { capture: true },
  );
  addEventListener("wheel", (e) => tap.wheels.push(e.timeStamp), { capture: true, passive: true });
  addEventListener("mousedown", (e) => tap.clicks.push(e.timeStamp), { capture: true, passive: true });
  // Each frame: its time, the listing's count, the first row drawn in the list measured, its selected row,
  // whether every row drawn is selected, and the pane's menu and dialog.
  const frame = (now) => {
    const view = tap.view;
    if (tap.recording && view) {
      const list = document.querySelector(view.list);
      const first = list?.querySelector(view.row);
      const selected = list?.querySelector(view.selected);
      const drawn = view.menu ? [...(list?.querySelectorAll(view.row) ?? [])] : [];
      const place = (row) => (row ? Number(row.getAttribute(view.place)) : -1);
      const told =
        view.count === "rowcount" ? list?.getAttribute("aria-rowcount") : first?.getAttribute("aria-setsize");
      tap.frames.push({
        at: now,
        // The frame's time above is when it was begun, which a long task can follow: this is after it.
        seen: performance.now(),
        count: told == null ? 0 : Number(told) - (view.count === "rowcount" ? 1 : 0),
        first: place(first),
        firstName: first?.querySelector(view.name)?.textContent ?? "",
        selected: place(selected),
        unselected: view.unselected ? place(list?.querySelector(view.unselected)) : -1,
        allSelected: drawn.length > 0 && drawn.every((r) => r.matches(view.selected)),
        menu: view.menu !== null && document.querySelector(view.menu) !== null,
        dialog: (view.dialog && document.querySelector(view.dialog)?.textContent) ?? "",
      });
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

const ms = (v) => (v === undefined || !Number.isFinite(v) ? "none" : `${v.toFixed(0)} ms`);
const mib = (v) => `${(v / 2 ** 20).toFixed(1)} MiB`;
const load = () => os.loadavg()[0].toFixed(1);
const pause = (t) => new Promise((r) => setTimeout(r, t));

/** Waits until `expression` holds in the page. */
async function until(session, expression, what, limitMs) {
  for (const end = Date.now() + limitMs; Date.now() < end; await pause(50))
    if (await session.evaluate(expression)) return;
  throw new Error(`timed out waiting for ${what}`);
}

/** The middle of the list. */
const middleOfList = (session, view) =>
  session.evaluate(`(() => {
    const r = document.querySelector(${JSON.stringify(view.list)}).getBoundingClientRect();
    return { x: r.x + Math.min(r.width / 2, 120), y: r.y + Math.min(r.height / 2, 200) };
  })()`);

/** The page's heap and array buffers, the heap collected first. */
async function pageMemory(session) {
  await session.send("HeapProfiler.collectGarbage");
  const u = await session.send("Runtime.getHeapUsage");
  return u.usedSize + (u.backingStorageSize ?? 0);
}

const paneView = (side) => ({
  list: `[data-sftp-pane="${side}"] .sftp-list`,
  row: "tr.sftp-row",
  selected: "tr.sftp-row.selected",
  name: ".entry-name",
  place: "aria-rowindex",
  count: "rowcount",
  dialog: ".modal h3",
  unselected: "tr.sftp-row:not(.selected)",
  typePath: `[data-sftp-pane="${side}"] button[title="Type a path"]`,
  pathBox: `[data-sftp-pane="${side}"] .path-form input`,
});

/**
 * The lists measured: what the frame recorder reads of each (`place`: a
 * row's attribute telling where it is in the listing; `count`: the
 * listing's length from the list's `aria-rowcount` or a row's
 * `aria-setsize`), how the page is set up to show a folder there (a small
 * one first, as a user's first folder is: the page's first date shown costs
 * a few hundred milliseconds once), and OpenSSH's scale.
 */
const views = {
  remote: {
    ...paneView("left"),
    label: "a remote pane",
    menu: ".pane-menu",
    scale: "sftp",
    async setUp(page, first) {
      await newSftpTab(page);
      const left = sftpPane(page, "left");
      await pick(left, "bench-lists");
      await answerHostKey(page, true).catch(() => {});
      await left.locator(".sftp-list").waitFor({ timeout: 60000 });
      await typeIn(left.locator("button[title='Type a path']"), left.locator(".path-form input"), first);
      return left.locator(".sftp-row");
    },
    async afterClick() {},
  },
  local: {
    ...paneView("right"),
    label: "the local pane",
    menu: null,
    scale: "ls",
    async setUp(page, first) {
      await newSftpTab(page);
      const right = sftpPane(page, "right");
      await right.locator(".sftp-list").waitFor({ timeout: 60000 });
      await typeIn(right.locator("button[title='Type a path']"), right.locator(".path-form input"), first);
      return right.locator(".sftp-row");
    },
    async afterClick() {},
  },
  sidebar: {
    label: "the files sidebar",
    list: "aside.files-sidebar .fsb-rows",
    row: ".fsb-row",
    selected: ".fsb-row.marked",
    name: ".fsb-name",
    place: "data-row",
    count: "setsize",
    menu: null,
    dialog: null,
    unselected: null,
    scale: "sftp",
    typePath: 'aside.files-sidebar button[title="Type a path"]',
    pathBox: "aside.files-sidebar .fsb-typed input",
    async setUp(page, first) {
      await connectCard(page, "bench-lists");
      const aside = page.locator("aside.files-sidebar");
      if (!(await aside.isVisible())) await page.click("button[title='Toggle file sidebar (session view)']");
      await aside.locator("input[type=checkbox]").uncheck();
      await typeIn(aside.locator("button[title='Type a path']"), aside.locator(".fsb-typed input"), first);
      return aside.locator(".fsb-row");
    },
    // A click on a file opens it in the viewer, over the list.
    async afterClick(session) {
      await session.press("Escape");
      await until(session, `!document.querySelector(".viewer-title")`, "the viewer closed", 10000);
    },
  },
};

/** Types `text` into the path box the button opens, and submits it. */
async function typeIn(button, box, text) {
  await button.click();
  await box.fill(text);
  await box.press("Enter");
}

// BENCH_PAGE_LIST_DIR keeps the folders there for the next run (a million names take minutes to make).
const kept = process.env.BENCH_PAGE_LIST_DIR;
const shared = kept ?? fs.mkdtempSync(path.join(os.tmpdir(), "corvane-bench-lists-"));
fs.mkdirSync(shared, { recursive: true });
fs.chmodSync(shared, 0o755);
/** A folder of `count` names, readable by every user; made once. */
function folderOf(name, count) {
  const folder = path.join(shared, name);
  const ready = `${folder}.made`;
  if (fs.existsSync(ready)) return folder;
  fs.rmSync(folder, { recursive: true, force: true });
  fs.mkdirSync(folder, { mode: 0o755 });
  for (let i = 0; i < count; i++) fs.writeFileSync(path.join(folder, nameOf(i)), "x".repeat(i % 10), { mode: 0o644 });
  fs.writeFileSync(ready, "");
  return folder;
}
const small = folderOf("small", 20);
const folders = counts.map((count) => ({ count, folder: folderOf(`folder-${count}`, count) }));

if (busy) console.log(`page lists: busy: ${cpuLoad()} CPU-bound processes beside the measurement`);

/** One run's figures, for the summary. */
const table = [];

/** OpenSSH's time for the same listing: `sftp`'s sorted `ls -1`, or `ls -l` of the local folder. */
async function theirs(scale, folder, sftp) {
  if (scale === "sftp") return sftp.run(`ls -1 ${folder}`);
  const t0 = process.hrtime.bigint();
  spawnSync("sh", ["-c", `ls -l '${folder}' > /dev/null`]);
  return Number(process.hrtime.bigint() - t0) / 1e9;
}

/** One list's figures for one folder: the listing, the wheel and the clicks, printed. */
async function measure(browser, session, view, count, folder, sftp) {
  const tag = `${count} names in ${view.label}`;
  await session.click(`document.querySelector(${JSON.stringify(view.typePath)})`);
  await until(session, `document.activeElement?.matches(${JSON.stringify(view.pathBox)})`, "the path's box", 10000);
  await session.type(folder);
  const memoryBefore = await pageMemory(session);

  // The listing: from the Enter to its first rows sorted.
  await session.evaluate(`(() => {
    Object.assign(window.__lists, { view: ${JSON.stringify(view)}, frames: [], enter: null, answer: null,
      pieceBytes: 0, ids: new Set(), streams: new Set(), recording: true });
  })()`);
  const traced = process.env.BENCH_PAGE_LIST_TRACE ? await traceMainThread(browser, session) : null;
  const loadBefore = load();
  await session.press("Enter");
  const sorted = `(f) => f.count === ${count} && f.firstName === ${JSON.stringify(nameOf(0))}`;
  await until(session, `window.__lists.frames.some(${sorted})`, "the first rows sorted", 1800000);
  await pause(300); // a task still running after the frame counts
  for (const t of (await traced?.()) ?? [])
    if (t.wall > taskTarget)
      console.log(`page lists: a task of ${ms(t.wall)} (ran ${ms(t.cpu)}): ${t.parts.join(", ")}`);
  const listed = await session.evaluate(`(() => {
    const tap = window.__lists;
    const drawn = tap.frames.find(${sorted});
    const tasks = tap.long.filter((l) => l.start + l.duration >= tap.enter && l.start <= drawn.seen);
    return {
      firstRows: drawn.at - tap.enter,
      answer: tap.answer - tap.enter,
      longest: Math.max(0, ...tasks.map((l) => l.duration)),
      over: tasks.filter((l) => l.duration > ${taskTarget}).length,
      pieceBytes: tap.pieceBytes,
    };
  })()`);
  const loadAfter = load();
  const memory = (await pageMemory(session)) - memoryBefore;
  const scaleLoad = load();
  const their = await theirs(view.scale, folder, sftp);
  const ratio = listed.firstRows / 1000 / their;
  const scaleName = view.scale === "sftp" ? "sftp's ls -1" : "ls -l";
  console.log(
    `page lists: ${tag} (load average ${loadBefore} to ${loadAfter}): from the Enter to the first rows sorted ` +
      `${ms(listed.firstRows)} (the answer ${ms(listed.answer)}); ${scaleName} ${(their * 1000).toFixed(0)} ms ` +
      `(load average ${scaleLoad} to ${load()}), ${ratio.toFixed(2)}x (target <= ${view.scale === "sftp" ? "1.1" : "2"}); ` +
      `longest main-thread task ${ms(listed.longest)} (${listed.over} over ${taskTarget} ms); page memory ` +
      `${mib(memory)} for ${mib(listed.pieceBytes)} of pieces, ${(memory / listed.pieceBytes).toFixed(2)}x (target <= 2)`,
  );
  const row = { where: "page", view: view.label, count, load: `${loadBefore}–${loadAfter}`, ...listed, their, ratio };
  table.push(row);

  // Scrolling by the wheel: each step to the frame that shows the new rows, and the frames meanwhile.
  const middle = await middleOfList(session, view);
  await session.evaluate(`(() => { window.__lists.frames = []; window.__lists.wheels = []; })()`);
  const loadScroll = load();
  const steps = 60;
  for (let i = 0; i < steps; i++) {
    await session.send("Input.dispatchMouseEvent", {
      type: "mouseWheel",
      x: middle.x,
      y: middle.y,
      deltaX: 0,
      deltaY: 1200,
    });
    await pause(50);
  }
  await pause(500);
  const scroll = await session.evaluate(`(() => {
    const { frames, wheels } = window.__lists;
    const answered = [];
    for (const w of wheels) {
      const before = frames.filter((f) => f.at < w).at(-1);
      const next = frames.find((f) => f.at >= w && f.first !== before?.first);
      if (next) answered.push(next.at - w);
    }
    return { answered: answered.sort((a, b) => a - b), wheels: wheels.length };
  })()`);
  console.log(
    `page lists: a wheel step over ${tag} (load average ${loadScroll} to ${load()}) to the frame with the new rows: ` +
      `median ${ms(percentile(scroll.answered, 50))}, p99 ${ms(percentile(scroll.answered, 99))}, ` +
      `max ${ms(scroll.answered.at(-1))} (target <= 100; ${scroll.answered.length} of ${scroll.wheels} steps)`,
  );
  row.wheel = scroll.answered;

  // Clicks on rows in sight, each to the frame that shows its row selected.
  const loadClicks = load();
  const clicked = [];
  for (let i = 0; i < 20; i++) {
    const place = await rowInSight(session, view, i, false);
    if (place === null) continue;
    await session.evaluate("window.__lists.frames = [], window.__lists.clicks = [], 0");
    await session.click(rowAt(view, place));
    const selected = `window.__lists.frames.some((f) => f.selected === ${place})`;
    const end = Date.now() + 10000;
    while (Date.now() < end && !(await session.evaluate(selected))) await pause(50);
    if (!(await session.evaluate(selected))) continue;
    clicked.push(
      await session.evaluate(
        `(() => { const { frames, clicks } = window.__lists; return frames.find((f) => f.at >= clicks[0] && f.selected === ${place}).at - clicks[0]; })()`,
      ),
    );
    await view.afterClick(session);
    await pause(100);
  }
  clicked.sort((a, b) => a - b);
  console.log(
    `page lists: a click on a row of ${tag} (load average ${loadClicks} to ${load()}) to the frame that shows it selected: median ${ms(percentile(clicked, 50))}, ` +
      `max ${ms(clicked.at(-1))} (target <= 100; ${clicked.length} of 20 clicks showed their row selected within 10 s)`,
  );
  row.click = clicked;
  if (view.menu) await measureSelectAll(session, view, count, tag);
}

/** A row at `place` of the list, as an expression. */
const rowAt = (view, place) =>
  `document.querySelector(${JSON.stringify(`${view.list} ${view.row}[${view.place}="${place}"]`)})`;

/**
 * The place of a row the list shows whole (the rows drawn beyond its edges, above all under a
 * heading, take no click), the `i`th of them round; unselected ones only unless `selected`.
 */
const rowInSight = (session, view, i, selected) =>
  session.evaluate(`(() => {
    const rows = [...document.querySelectorAll(${JSON.stringify(`${view.list} ${view.row}`)})].filter((r) => ${selected} || !r.matches(${JSON.stringify(view.selected)}));
    const inside = rows.filter((r) => {
      const b = r.getBoundingClientRect();
      const hit = (y) => document.elementFromPoint(b.x + b.width / 2, y)?.closest(${JSON.stringify(view.row)}) === r;
      return hit(b.top + 1) && hit(b.bottom - 1);
    });
    return inside.length ? Number(inside[${i} % inside.length].getAttribute(${JSON.stringify(view.place)})) : null;
  })()`);

/** The pane menu's item labelled `label`, as an expression. */
const menuItem = (view, label) =>
  `[...document.querySelectorAll(${JSON.stringify(`${view.menu} button`)})].find((b) => b.textContent.includes(${JSON.stringify(label)}))`;

/**
 * From the last press (clicks[0]) to the first frame where `shown` holds of it, and the main
 * thread's tasks from the press to 300 ms after that frame.
 */
async function pressToFrame(session, shown, what) {
  await until(session, `window.__lists.frames.some((f) => ${shown})`, what, 600000);
  await pause(300); // a task still running after the frame counts
  return session.evaluate(`(() => {
    const { frames, clicks, long } = window.__lists;
    const frame = frames.find((f) => f.at >= clicks[0] && (${shown}));
    const tasks = long.filter((l) => l.start + l.duration >= clicks[0] && l.start <= frame.at + 300);
    return {
      answered: frame.seen - clicks[0],
      longest: Math.max(0, ...tasks.map((l) => l.duration)),
      over100: tasks.filter((l) => l.duration > 100).length,
      dialog: frame.dialog,
    };
  })()`);
}

/** Select All from a row's menu; then the menu of the whole selection and its Delete, cancelled. */
async function measureSelectAll(session, view, count, tag) {
  const press = async (expression, button, control = false) => {
    await session.evaluate("window.__lists.frames = [], window.__lists.clicks = [], 0");
    await session.click(expression, { button, control });
  };
  const menuOpen = `!!document.querySelector(${JSON.stringify(view.menu)})`;
  const loadBefore = load();
  await press(rowAt(view, await rowInSight(session, view, 0, true)), "right");
  await until(session, menuOpen, "a row's menu", 10000);
  await press(menuItem(view, "Select All"), "left");
  const all = await pressToFrame(session, "f.allSelected && !f.menu", "every row drawn selected");
  await press(rowAt(view, await rowInSight(session, view, 1, true)), "right");
  const menu = await pressToFrame(session, "f.menu", "the selection's menu");
  await press(menuItem(view, "Delete"), "left");
  const dialog = await pressToFrame(session, 'f.dialog.startsWith("Delete")', "the delete dialog");
  const cancel = async () => {
    await session.press("Escape");
    await until(session, `!document.querySelector(${JSON.stringify(view.dialog)})`, "the dialog closed", 10000);
  };
  await cancel();
  const figure = (f, n) =>
    `${ms(f.answered)}, longest task ${ms(f.longest)} (${f.over100} over 100 ms)` +
    (n === undefined || f.dialog === `Delete ${n} item(s)?` ? "" : ` (it said ${JSON.stringify(f.dialog)})`);
  console.log(
    `page lists: Select All of ${tag} (load average ${loadBefore} to ${load()}): from the click on Select All to every row drawn selected ${figure(all)}; ` +
      `then a right-click to the selection's menu ${figure(menu)}; its Delete to the dialog counting the rows ${figure(dialog, count)} (targets <= 100)`,
  );

  // A Ctrl-click unselects a row; then the menu and the dialog again.
  const loadCtrl = load();
  const place = await rowInSight(session, view, 2, true);
  await press(rowAt(view, place), "left", true);
  const ctrl = await pressToFrame(session, `f.unselected === ${place}`, "the row unselected");
  await press(rowAt(view, await rowInSight(session, view, 3, true)), "right");
  const menuAfter = await pressToFrame(session, "f.menu", "the selection's menu");
  await press(menuItem(view, "Delete"), "left");
  const dialogAfter = await pressToFrame(session, 'f.dialog.startsWith("Delete")', "the delete dialog");
  await cancel();
  console.log(
    `page lists: after Select All of ${tag} (load average ${loadCtrl} to ${load()}): a Ctrl-click to its row shown unselected ${figure(ctrl)}; ` +
      `a right-click to the menu ${figure(menuAfter)}; its Delete to the dialog ${figure(dialogAfter, count - 1)} (targets <= 100)`,
  );
}

/** The served page: for each size and list, a world of its own (a page reloaded on its data folder comes back to its tab). */
async function servedLists() {
  for (const { count, folder } of folders) {
    for (const name of viewNames) {
      const view = views[name];
      if (!view) throw new Error(`no list named ${JSON.stringify(name)}: ${Object.keys(views).join(", ")}`);
      const world = await startQuietWorld(startSshd);
      const { sshd } = world;
      const sftp = await openSftp(sshd, await sshd.clientKey("bench-lists"));
      try {
        const session = await quietPage(world, {
          initScript: listTap,
          async setUp(page) {
            const call = (cmd, args) => appCall(page, world.app, cmd, args);
            await seedHost({ call }, { name: "bench-lists", sshd, password: sshd.password });
            await page.reload();
            await page.waitForSelector(".home-search input");
            const rows = await view.setUp(page, small);
            await rows
              .filter({ hasText: nameOf(0) })
              .first()
              .waitFor({ timeout: 60000 });
          },
        });
        await measure(world.browser, session, view, count, folder, sftp);
      } finally {
        sftp.close();
        await world.stop();
      }
    }
  }
}

/**
 * The desktop window: the probe program under a virtual display lists the
 * folder in a remote pane (a host saved on `sshd`) or in the local pane
 * (`side`), its events over the web process's extension. Answers its figures.
 */
async function desktopOnce(probe, sshd, side, { count, folder }) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-bench-desktop-"));
  const setup = path.join(home, "target.js");
  const host = { port: sshd.port, user: sshd.user, password: sshd.password };
  const target = { side, folder, small, count, first: nameOf(0), host, taskTarget };
  fs.writeFileSync(setup, `window.__benchList = ${JSON.stringify(target)};\n`);
  const helpers = new URL("../../tests/fixtures/desktop/probe_helpers.js", import.meta.url).pathname;
  const script = new URL("../desktop/lists.js", import.meta.url).pathname;
  const env = {
    ...process.env,
    XDG_DATA_HOME: home,
    CORVANE_PROBE_SCRIPT: `${helpers}:${setup}:${script}`,
    // WebKit's sandbox cannot start as root in a container.
    WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: "1",
    NO_AT_BRIDGE: "1",
  };
  delete env.CORVANE_PROBE_EVENTS;
  const child = spawn("timeout", ["-k", "5", "1800", "dbus-run-session", "--", "xvfb-run", "-a", probe], {
    env,
    stdio: ["ignore", "pipe", "ignore"],
  });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  await new Promise((resolve) => child.on("close", resolve));
  fs.rmSync(home, { recursive: true, force: true });
  const line = out.split("\n").find((l) => l.startsWith("probe: figures ") || l.startsWith("probe: error"));
  if (!line?.startsWith("probe: figures ")) throw new Error(line ?? "the desktop probe gave no figures");
  return JSON.parse(line.slice("probe: figures ".length));
}

async function desktopLists() {
  const probe = path.join(process.env.E2E_BUILD_DIR ?? "build", "apps/desktop/shell/corvane-desktop-probe");
  if (!fs.existsSync(probe)) return console.log(`desktop lists: skipped: no ${probe} (a test build's)`);
  const sshd = await startSshd();
  const sftp = await openSftp(sshd, await sshd.clientKey("bench-lists"));
  try {
    for (const folder of folders) {
      for (const side of ["remote", "local"]) {
        const loadBefore = load();
        const f = await desktopOnce(probe, sshd, side, folder);
        const loadAfter = load();
        const scale = side === "remote" ? "sftp" : "ls";
        const scaleLoad = load();
        const their = await theirs(scale, folder.folder, sftp);
        const ratio = f.firstRows / 1000 / their;
        console.log(
          `desktop lists: ${folder.count} names in the ${side} pane (load average ${loadBefore} to ${loadAfter}): ` +
            `from the Enter to the first rows sorted ${ms(f.firstRows)} (every entry counted ${ms(f.counted)}); ` +
            `${scale === "sftp" ? "sftp's ls -1" : "ls -l"} ${(their * 1000).toFixed(0)} ms (load average ${scaleLoad} to ${load()}), ` +
            `${ratio.toFixed(2)}x (target <= ${scale === "sftp" ? "1.1" : "2"}); longest main-thread stall ${ms(f.longest)} ` +
            `(${f.over} over ${taskTarget} ms); a scroll step to the frame with the new rows median ${ms(f.scroll)}, ` +
            `max ${ms(f.scrollMax)}; a click to its row selected median ${ms(f.click)}, max ${ms(f.clickMax)} (targets <= 100)`,
        );
        table.push({
          where: "desktop",
          view: `the ${side} pane`,
          count: folder.count,
          load: `${loadBefore}–${loadAfter}`,
          ...f,
          their,
          ratio,
        });
      }
    }
  } finally {
    sftp.close();
    await sshd.stop();
  }
}

try {
  if (where !== "desktop") await servedLists();
  if (where !== "page") await desktopLists();
  console.log(`page lists: summary${busy ? " (--busy)" : ""}:`);
  for (const r of table)
    console.log(
      `  ${r.where.padEnd(7)} ${r.view.padEnd(16)} ${String(r.count).padStart(8)}  load ${r.load.padEnd(10)} ` +
        `ours ${ms(r.firstRows).padStart(9)}  theirs ${`${(r.their * 1000).toFixed(0)} ms`.padStart(9)}  ` +
        `${r.ratio.toFixed(2)}x  longest ${ms(r.longest)} (${r.over} over ${taskTarget})`,
    );
} finally {
  if (!kept) fs.rmSync(shared, { recursive: true, force: true });
}
