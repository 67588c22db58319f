// A folder of many names in an SFTP pane, in headless Chromium over the
// loopback transport, and what the user gets of it:
// - from the answer of `sftp_list` reaching the page to the frame that shows
//   the first rows (target: within 1 s), and to the frame that shows the
//   whole listing in order;
// - the longest task on the page's main thread from the answer to that frame
//   (the page answers no key or click meanwhile; target <= 100 ms);
// - scrolling by the wheel through the listing: from each wheel event to the
//   frame that shows the rows of the new position, and the time between
//   frames while it scrolls (target: answered within 100 ms);
// OpenSSH's `sftp` listing the same folder (`ls -1` into /dev/null, less its
// connect time) on the same server in the same run is the scale.
// Usage: node bench/page/lists.mjs BUILD_DIR [--busy]
// (BENCH_PAGE_LIST_NAMES changes the number of names, 100,000 by default).
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

process.env.E2E_BUILD_DIR = path.resolve(process.argv[2] ?? "build");
const busy = process.argv.includes("--busy");
const e2e = new URL("../../tests/e2e/", import.meta.url);
const { rigScript } = await import(new URL("lib/paths.mjs", e2e));

const count = Number(process.env.BENCH_PAGE_LIST_NAMES ?? 100000);
const nameOf = (/** @type {number} */ i) => `listed-${String(i).padStart(7, "0")}.txt`;

function skip(why) {
  console.log(`page lists: skipped: ${why}`);
  process.exit(0);
}
if (!fs.existsSync(new URL("node_modules/playwright-core", e2e))) skip("playwright-core is not installed");
if (!fs.existsSync(rigScript)) skip("the sshd test rig is not there yet");

const { startWorld } = await import(new URL("lib/fixture.mjs", e2e));
const { answerHostKey, eventually } = await import(new URL("lib/page.mjs", e2e));
const { seedHost } = await import(new URL("lib/hosts.mjs", e2e));
const { newSftpTab, pick, rowOf, sftpPane, shownRowCount, typePath } = await import(new URL("lib/sftp.mjs", e2e));

/** The init script: when each `sftp_list` answer arrives, the page's long tasks, and a frame recorder. */
function listTap() {
  const tap = (window.__lists = { ids: new Set(), answers: [], long: [], frames: [], wheels: [], recording: false });
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      // Registered before the page's own handler: the time is the arrival, before the page parses it.
      this.addEventListener("message", (e) => {
        if (typeof e.data !== "string" || tap.ids.size === 0) return;
        const m = /^\{"id":(\d+),/.exec(e.data.slice(0, 24));
        if (m && tap.ids.has(Number(m[1]))) tap.answers.push(performance.now());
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
  // Each frame: its time, the first row drawn in the left pane, its selected row.
  const frame = (now) => {
    if (tap.recording) {
      const list = document.querySelector('[data-sftp-pane="left"] .sftp-list');
      const first = list?.querySelector("tr.sftp-row");
      const selected = list?.querySelector("tr.sftp-row.selected");
      tap.frames.push({
        at: now,
        count: Number(list?.getAttribute("aria-rowcount") ?? 1) - 1,
        first: first ? Number(first.getAttribute("aria-rowindex")) : -1,
        selected: selected ? Number(selected.getAttribute("aria-rowindex")) : -1,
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
      "-o", "BatchMode=no", "-P", String(sshd.port), "-b", "-", `${sshd.user}@127.0.0.1`,
    ], { env, input: `${command}\n`, stdio: ["pipe", "ignore", "ignore"], timeout: 600000 });
    return Number(process.hrtime.bigint() - t0) / 1e9;
  };
  try {
    const connect = sftp("pwd");
    return sftp(`ls -1 ${folder}`) - connect;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

/** One CPU-bound process per core, as the other benchmarks' `--busy` runs. */
function cpuLoad() {
  if (!busy) return () => {};
  const loops = os.cpus().map(() => spawn("/bin/sh", ["-c", "while :; do :; done"], { stdio: "ignore" }));
  return () => loops.forEach((p) => p.kill("SIGKILL"));
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
const ms = (v) => (v === undefined || !Number.isFinite(v) ? "none" : `${v.toFixed(0)} ms`);

const shared = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-bench-lists-"));
fs.chmodSync(shared, 0o755);
const folder = path.join(shared, "folder");
fs.mkdirSync(folder, { mode: 0o755 });
for (let i = 0; i < count; i++) fs.writeFileSync(path.join(folder, nameOf(i)), "x".repeat(i % 10), { mode: 0o644 });

const stopLoad = cpuLoad();
const world = await startWorld({ passwordServers: 1, initScript: listTap });
try {
  const { page } = world;
  const sshd = world.sshds[1];
  if (busy) console.log(`page lists: busy: ${os.cpus().length} CPU-bound processes beside the measurement`);
  await seedHost(world, { name: "bench-lists", sshd, password: sshd.password });
  await page.reload();
  await newSftpTab(page);
  const left = sftpPane(page, "left");
  await pick(left, "bench-lists");
  await answerHostKey(page, true);
  await left.locator(".sftp-list").waitFor({ timeout: 30000 });

  // The listing: answer, first rows, all rows in order.
  await page.evaluate(() => {
    window.__lists.answers = [];
    window.__lists.frames = [];
    window.__lists.recording = true;
  });
  const t0 = Date.now();
  await typePath(left, folder);
  await eventually(
    page,
    async () => (await shownRowCount(left)) === count && !(await left.locator(".sftp-empty").count()),
    "the whole listing",
    900000,
  );
  await rowOf(left, nameOf(0)).waitFor({ timeout: 900000 });
  const listed = await page.evaluate((total) => {
    const tap = window.__lists;
    const answer = tap.answers.at(-1);
    const after = tap.frames.filter((f) => f.at >= answer);
    const firstRows = after.find((f) => f.first >= 0);
    const whole = after.find((f) => f.count === total);
    const long = tap.long.filter((l) => l.start + l.duration >= answer && l.start <= (whole?.at ?? Infinity));
    return {
      answer,
      firstRows: firstRows ? firstRows.at - answer : NaN,
      whole: whole ? whole.at - answer : NaN,
      longest: Math.max(0, ...long.map((l) => l.duration)),
    };
  }, count);
  const seconds = (Date.now() - t0) / 1000;
  console.log(
    `page lists: ${count} names from the path typed to the whole listing in order: ${seconds.toFixed(2)} s; ` +
      `from the answer: first rows ${ms(listed.firstRows)} (target <= 1000), whole listing in order ${ms(listed.whole)}, ` +
      `longest main-thread task ${ms(listed.longest)} (target <= 100)`,
  );

  // Scrolling by the wheel: each step to the frame that shows the new rows, and the frames meanwhile.
  const box = await left.locator(".sftp-list").boundingBox();
  if (!box) throw new Error("no list");
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.evaluate(() => {
    window.__lists.frames = [];
    window.__lists.wheels = [];
  });
  const steps = 60;
  for (let i = 0; i < steps; i++) {
    await page.mouse.wheel(0, 1200);
    await page.waitForTimeout(50);
  }
  await page.waitForTimeout(500);
  const scroll = await page.evaluate(() => {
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
  });
  console.log(
    `page lists: a wheel step over ${count} rows to the frame with the new rows: median ${ms(percentile(scroll.answered, 50))}, ` +
      `p99 ${ms(percentile(scroll.answered, 99))}, max ${ms(scroll.answered.at(-1))} (target <= 100; ${scroll.answered.length} of ${scroll.wheels} steps); ` +
      `frame times while scrolling: median ${ms(percentile(scroll.gaps, 50))}, p99 ${ms(percentile(scroll.gaps, 99))}, max ${ms(scroll.gaps.at(-1))}`,
  );

  try {
    const sftpSeconds = opensshList(sshd, folder);
    console.log(`page lists: OpenSSH's sftp, ls -1 of the same ${count} names into /dev/null: ${sftpSeconds.toFixed(2)} s`);
  } catch (e) {
    console.log(`page lists: OpenSSH comparison failed: ${e.message.split("\n")[0]}`);
  }
} finally {
  stopLoad();
  await world.stop();
  fs.rmSync(shared, { recursive: true, force: true });
}
