// A folder of many names in an SFTP pane and in the files sidebar, in
// headless Chromium over the loopback transport, and what the user gets of it:
// - from the answer of `sftp_list` reaching the page to the frame that shows
//   the first rows (target: within 1 s), and to the frame that shows the
//   whole listing in order;
// - the longest task on the page's main thread from the answer to that frame
//   (the page answers no key or click meanwhile; target <= 100 ms);
// - scrolling by the wheel through the listing: from each wheel event to the
//   frame that shows the rows of the new position, and the time between
//   frames while it scrolls (target: answered within 100 ms);
// - a click on a row: from the click to the frame that shows it selected
//   (target: within 100 ms);
// - in a pane, Select All from a row's menu to the frame that shows every
//   row drawn selected, then what reads the whole selection next: a row's
//   menu opened on it, and its Delete to the dialog that counts the rows
//   (cancelled); then the same after a Ctrl-click unselects a row; each to
//   its frame, and the longest main-thread task meanwhile (targets: within
//   100 ms, no task over 100 ms);
// OpenSSH's `sftp` listing the same folder (`ls -1` into /dev/null, less its
// connect time) on the same server in the same run is the scale.
// Playwright sets the page up and lets go before anything is measured: its
// DevTools instrumentation copies every WebSocket frame on the page's main
// thread (quiet_chromium.mjs), a listing's answer of many megabytes too.
// Then the same folders in the desktop window's local pane (WebKitGTK under
// Xvfb, the test build's probe program with bench/desktop/lists.js in its
// page), its answer's text carried by the web process's extension and, in
// turns, fetched from the app's scheme as without the extension: the reply,
// the first rows and the whole count after it, and the main thread's longest
// stall (a 16 ms timer's lateness).
// Usage: node bench/page/lists.mjs BUILD_DIR [--busy]
// (BENCH_PAGE_LIST_NAMES gives the folders' sizes, "100000,1000000" by default;
// BENCH_PAGE_LIST_VIEWS the lists, "pane,sidebar" by default;
// BENCH_PAGE_LIST_DIR a place to keep the folders between runs;
// BENCH_LISTS_WHERE "page" or "desktop" runs only that part;
// BENCH_DESKTOP_LIST_TURNS the desktop's turns of both carriers, 2 by default).
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { busy, cpuLoad, e2eLib, likeOurs, percentile, quietPage, skipUnlessReady, startQuietWorld } from "./start.mjs";

const counts = (process.env.BENCH_PAGE_LIST_NAMES ?? "100000,1000000").split(",").map(Number);
const viewNames = (process.env.BENCH_PAGE_LIST_VIEWS ?? "pane,sidebar").split(",");
const nameOf = (/** @type {number} */ i) => `listed-${String(i).padStart(7, "0")}.txt`;

await skipUnlessReady("page lists");
const { startSshd } = await e2eLib("rig");
const { answerHostKey, appCall } = await e2eLib("page");
const { connectCard, seedHost } = await e2eLib("hosts");
const { newSftpTab, pick, sftpPane } = await e2eLib("sftp");

/** The init script: when each `sftp_list` answer arrives, the page's long tasks, clicks, wheels and a frame recorder. */
function listTap() {
  const tap = (window.__lists = { ids: new Set(), answers: [], long: [], frames: [], wheels: [], clicks: [], recording: false });
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      // Registered before the page's own handler: the time is the arrival, before the page parses it.
      // A long answer comes as {"stream":K,"size":S} and then its text in frames [0][u32 LE K][bytes]:
      // it has arrived with its last byte.
      const long = new Map();
      this.addEventListener("message", (e) => {
        if (tap.ids.size === 0) return;
        if (typeof e.data === "string") {
          const opened = /^\{"stream":(\d+),"size":(\d+)\}$/.exec(e.data);
          if (opened) return void long.set(Number(opened[1]), { size: Number(opened[2]), at: 0, id: -1 });
          const m = /^\{"id":(\d+),/.exec(e.data.slice(0, 24));
          if (m && tap.ids.has(Number(m[1]))) tap.answers.push(performance.now());
          return;
        }
        const bytes = new Uint8Array(e.data);
        const number = bytes[0] === 0 && bytes.length >= 5 ? new DataView(e.data).getUint32(1, true) : -1;
        const stream = long.get(number);
        if (!stream) return;
        if (stream.at === 0) {
          const m = /^\{"id":(\d+),/.exec(new TextDecoder().decode(bytes.subarray(5, 29)));
          if (m) stream.id = Number(m[1]);
        }
        stream.at += bytes.length - 5;
        if (stream.at < stream.size) return;
        long.delete(number);
        if (tap.ids.has(stream.id)) tap.answers.push(performance.now());
      });
    }
    send(data) {
      if (typeof data === "string" && data.includes('"cmd":"sftp_list"')) {
        const m = /^\{"id":(\d+),/.exec(data);
        if (m) tap.ids.add(Number(m[1]));
      }
      super.send(data);
    }
  };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) tap.long.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: "longtask", buffered: true });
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
      // A list that tells no count (-1) is taken as whole once it no longer says "loading…".
      const told = view.count === "rowcount" ? list?.getAttribute("aria-rowcount") : first?.getAttribute("aria-setsize");
      const loading = view.loading !== null && document.querySelector(view.loading) !== null;
      tap.frames.push({
        at: now,
        // The frame's time above is when it was begun, which a long task can follow: this is after it.
        seen: performance.now(),
        count: loading ? 0 : told == null ? -1 : Number(told) - (view.count === "rowcount" ? 1 : 0),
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

/** OpenSSH's `sftp` listing the folder into /dev/null, less its connect time (`pwd` alone). */
function opensshList(sshd, folder) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-bench-"));
  const askpass = path.join(dir, "askpass");
  fs.writeFileSync(askpass, `#!/bin/sh\necho '${sshd.password}'\n`, { mode: 0o700 });
  const env = { ...process.env, SSH_ASKPASS: askpass, SSH_ASKPASS_REQUIRE: "force" };
  const sftp = (command) => {
    const t0 = process.hrtime.bigint();
    execFileSync("sftp", [
      "-F", "/dev/null", "-o", "UserKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=no", "-o", "LogLevel=ERROR",
      "-o", "BatchMode=no", ...likeOurs(), "-P", String(sshd.port), "-b", "-", `${sshd.user}@127.0.0.1`,
    ], { env, input: `${command}\n`, stdio: ["pipe", "ignore", "ignore"], timeout: 900000 });
    return Number(process.hrtime.bigint() - t0) / 1e9;
  };
  try {
    const connect = sftp("pwd");
    return sftp(`ls -1 ${folder}`) - connect;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const ms = (v) => (v === undefined || !Number.isFinite(v) ? "none" : `${v.toFixed(0)} ms`);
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

/**
 * The lists measured: what the frame recorder reads of each (`place`: a
 * row's attribute telling where it is in the listing; `count`: the
 * listing's length from the list's `aria-rowcount` or a row's
 * `aria-setsize`), how the page is set up to list the shared folder there,
 * and the box the folder's path is typed into.
 */
const views = {
  pane: {
    label: "an SFTP pane",
    list: '[data-sftp-pane="left"] .sftp-list',
    row: "tr.sftp-row",
    selected: "tr.sftp-row.selected",
    name: ".entry-name",
    place: "aria-rowindex",
    count: "rowcount",
    loading: null,
    menu: ".pane-menu",
    dialog: ".modal h3",
    unselected: "tr.sftp-row:not(.selected)",
    typePath: '[data-sftp-pane="left"] button[title="Type a path"]',
    pathBox: '[data-sftp-pane="left"] .path-form input',
    async setUp(page, shared) {
      await newSftpTab(page);
      const left = sftpPane(page, "left");
      await pick(left, "bench-lists");
      await answerHostKey(page, true).catch(() => {});
      await left.locator(".sftp-list").waitFor({ timeout: 60000 });
      await left.locator("button[title='Type a path']").click();
      await left.locator(".path-form input").fill(shared);
      await left.locator(".path-form input").press("Enter");
      return left.locator(".sftp-row");
    },
    /** What a click on a row leaves open, closed before the next. */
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
    loading: "aside.files-sidebar .fsb-note",
    typePath: 'aside.files-sidebar button[title="Type a path"]',
    pathBox: "aside.files-sidebar .fsb-typed input",
    async setUp(page, shared) {
      await connectCard(page, "bench-lists");
      const aside = page.locator("aside.files-sidebar");
      if (!(await aside.isVisible())) await page.click("button[title='Toggle file sidebar (session view)']");
      await aside.locator("input[type=checkbox]").uncheck();
      await aside.locator("button[title='Type a path']").click();
      await aside.locator(".fsb-typed input").fill(shared);
      await aside.locator(".fsb-typed input").press("Enter");
      return aside.locator(".fsb-row");
    },
    // A click on a file opens it in the viewer, over the list.
    async afterClick(session) {
      await session.press("Escape");
      await until(session, `!document.querySelector(".viewer-title")`, "the viewer closed", 10000);
    },
  },
};

// BENCH_PAGE_LIST_DIR keeps the folders there for the next run (a million names take a minute to make).
const kept = process.env.BENCH_PAGE_LIST_DIR;
const shared = kept ?? fs.mkdtempSync(path.join(os.tmpdir(), "corvane-bench-lists-"));
fs.mkdirSync(shared, { recursive: true });
fs.chmodSync(shared, 0o755);
const folders = counts.map((count) => {
  const folder = path.join(shared, `folder-${count}`);
  const ready = path.join(shared, `folder-${count}.made`);
  if (fs.existsSync(ready)) return { count, folder };
  fs.rmSync(folder, { recursive: true, force: true });
  fs.mkdirSync(folder, { mode: 0o755 });
  for (let i = 0; i < count; i++) fs.writeFileSync(path.join(folder, nameOf(i)), "x".repeat(i % 10), { mode: 0o644 });
  fs.writeFileSync(ready, "");
  return { count, folder };
});

if (busy) console.log(`page lists: busy: ${cpuLoad()} CPU-bound processes beside the measurement`);

/** One list's figures for one folder: the listing, the wheel and the clicks, printed. */
async function measure(session, view, count, folder) {
  const tag = `${count} names in ${view.label}`;
  await session.click(`document.querySelector(${JSON.stringify(view.typePath)})`);
  await until(session, `document.activeElement?.matches(${JSON.stringify(view.pathBox)})`, "the path's box", 10000);
  await session.type(folder);

  // The listing: answer, first rows, all rows in order.
  await session.evaluate(`(() => {
    window.__lists.view = ${JSON.stringify(view)};
    window.__lists.answers = [];
    window.__lists.frames = [];
    window.__lists.recording = true;
  })()`);
  const loadBefore = load();
  const t0 = Date.now();
  await session.press("Enter");
  await until(
    session,
    `window.__lists.frames.some((f) => (f.count === ${count} || f.count === -1) && f.firstName === ${JSON.stringify(nameOf(0))})`,
    "the whole listing in order",
    1800000,
  );
  const seconds = (Date.now() - t0) / 1000;
  await pause(300); // a task still running after the frame counts
  const listed = await session.evaluate(`(() => {
    const tap = window.__lists;
    const answer = tap.answers.at(-1);
    const after = tap.frames.filter((f) => f.at >= answer);
    const firstRows = after.find((f) => f.firstName.startsWith("listed-"));
    const whole = after.find((f) => (f.count === ${count} || f.count === -1) && f.firstName === ${JSON.stringify(nameOf(0))});
    const long = tap.long.filter((l) => l.start + l.duration >= answer && l.start <= whole.at);
    return {
      firstRows: firstRows ? firstRows.at - answer : NaN,
      whole: whole.at - answer,
      longest: Math.max(0, ...long.map((l) => l.duration)),
      over100: long.filter((l) => l.duration > 100).length,
    };
  })()`);
  console.log(
    `page lists: ${tag} (load average ${loadBefore} to ${load()}) from the Enter of the path to the whole listing in order: ${seconds.toFixed(2)} s; ` +
      `from the answer: first rows ${ms(listed.firstRows)} (target <= 1000), whole listing in order ${ms(listed.whole)}, ` +
      `longest main-thread task ${ms(listed.longest)} (target <= 100; ${listed.over100} tasks over 100 ms)`,
  );

  // Scrolling by the wheel: each step to the frame that shows the new rows, and the frames meanwhile.
  const middle = await middleOfList(session, view);
  await session.evaluate(`(() => { window.__lists.frames = []; window.__lists.wheels = []; })()`);
  const loadScroll = load();
  const steps = 60;
  for (let i = 0; i < steps; i++) {
    await session.send("Input.dispatchMouseEvent", { type: "mouseWheel", x: middle.x, y: middle.y, deltaX: 0, deltaY: 1200 });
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
    const gaps = [];
    const span = frames.filter((f) => f.at >= wheels[0] && f.at <= wheels.at(-1) + 100);
    for (let i = 1; i < span.length; i++) gaps.push(span[i].at - span[i - 1].at);
    return { answered: answered.sort((a, b) => a - b), gaps: gaps.sort((a, b) => a - b), wheels: wheels.length };
  })()`);
  console.log(
    `page lists: a wheel step over ${tag} (load average ${loadScroll} to ${load()}) to the frame with the new rows: median ${ms(percentile(scroll.answered, 50))}, ` +
      `p99 ${ms(percentile(scroll.answered, 99))}, max ${ms(scroll.answered.at(-1))} (target <= 100; ${scroll.answered.length} of ${scroll.wheels} steps); ` +
      `frame times while scrolling: median ${ms(percentile(scroll.gaps, 50))}, p99 ${ms(percentile(scroll.gaps, 99))}, max ${ms(scroll.gaps.at(-1))}`,
  );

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

const where = process.env.BENCH_LISTS_WHERE ?? "both";
try {
  for (const { count, folder } of where === "desktop" ? [] : folders) {
    for (const [i, name] of viewNames.entries()) {
      const view = views[name];
      if (!view) throw new Error(`no list named ${JSON.stringify(name)}: ${Object.keys(views).join(", ")}`);
      // A world of its own for each size and list: a page reloaded on the same data
      // folder comes back to the tab the one before left open.
      const world = await startQuietWorld(startSshd);
      const { sshd } = world;
      try {
        // The set-up, driven by playwright, which lets go before the listing; the path is typed over the pipe.
        const session = await quietPage(world, {
          initScript: listTap,
          async setUp(page) {
            const call = (cmd, args) => appCall(page, world.app, cmd, args);
            await seedHost({ call }, { name: "bench-lists", sshd, password: sshd.password });
            await page.reload();
            await page.waitForSelector(".home-search input");
            // A small folder first, as a user's first folder is: the page's first date shown costs a few
            // hundred milliseconds once (Chromium setting up its locale data), whatever the folder.
            const rows = await view.setUp(page, shared);
            await rows.filter({ hasText: path.basename(folder) }).first().waitFor({ timeout: 60000 });
          },
        });
        await measure(session, view, count, folder);

        // OpenSSH's listing once per size, after the last list.
        if (i < viewNames.length - 1) continue;
        try {
          const loadOpenssh = load();
          const sftpSeconds = opensshList(sshd, folder);
          console.log(
            `page lists: OpenSSH's sftp, ls -1 of the same ${count} names into /dev/null (load average ${loadOpenssh} to ${load()}): ${sftpSeconds.toFixed(2)} s`,
          );
        } catch (e) {
          console.log(`page lists: OpenSSH comparison failed: ${e.message.split("\n")[0]}`);
        }
      } finally {
        await world.stop();
      }
    }
  }
  if (where !== "page") await desktopLists();
} finally {
  if (!kept) fs.rmSync(shared, { recursive: true, force: true });
}

/**
 * One listing in the desktop window: the probe program under a virtual
 * display, its events and answers over the extension's socket or, with
 * `scripts`, without the extension. Answers the page's figures.
 * @param {string} probe @param {{ count: number, folder: string }} folder @param {boolean} scripts
 */
async function desktopOnce(probe, { count, folder }, scripts) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-bench-desktop-"));
  const setup = path.join(home, "target.js");
  fs.writeFileSync(setup, `window.__benchList = ${JSON.stringify({ folder, count })};\n`);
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
  if (scripts) env.CORVANE_PROBE_EVENTS = "scripts";
  else delete env.CORVANE_PROBE_EVENTS;
  const child = spawn("timeout", ["-k", "5", "900", "dbus-run-session", "--", "xvfb-run", "-a", probe], {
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
  const turns = Number(process.env.BENCH_DESKTOP_LIST_TURNS ?? 2);
  for (const folder of folders) {
    for (let turn = 0; turn < turns; turn++) {
      for (const scripts of [false, true]) {
        const loadBefore = load();
        const f = await desktopOnce(probe, folder, scripts);
        console.log(
          `desktop lists: ${folder.count} names, text ${scripts ? "fetched from the scheme" : `over the socket (last piece ${ms(f.lastPiece)} after the reply)`} ` +
            `(load average ${loadBefore} to ${load()}): reply ${ms(f.reply)} after the Enter; from the reply: ` +
            `first rows ${ms(f.firstRows)} (target <= 1000), whole count ${ms(f.whole)}, ` +
            `longest main-thread stall ${ms(f.longest)} ending ${ms(f.longestAt)} after the reply (target <= 100; ${f.over100} over 100 ms)`,
        );
      }
    }
  }
}
