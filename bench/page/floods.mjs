// Hostile output from sshd through the loopback transport into the terminal
// view in headless Chromium, while keys are typed: one letter followed by
// 40,000 U+0301, 1,000,000 zero-width spaces (U+200B), and one plain line of
// 10 MB. For each flood:
// - the longest task on the page's main thread while it runs, from the
//   browser's trace (every task, the drawing of frames among them): its time,
//   and how long the thread ran in it, since on a loaded machine a task's time
//   is mostly the wait for a core;
// - the echo of each typed key, from the moment the key is sent to the page
//   to the moment the view has processed the echoed byte;
// - the flood's time at the page, from the command's Enter to the view having
//   processed its last byte, beside OpenSSH's client taking the same output
//   on a shell already connected, in the same run.
// Each flood runs several times in a row (BENCH_FLOOD_ROUNDS, 5) so that keys
// land inside even the short ones; the figures are over all rounds.
// Usage: node bench/page/floods.mjs BUILD_DIR [--busy]
// (--busy runs one CPU-bound process per core beside the measurement).
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { opensshShellSeconds } from "./openssh_shell.mjs";

const args = process.argv.slice(2);
const busy = args.includes("--busy");
process.env.E2E_BUILD_DIR = path.resolve(args.find((a) => !a.startsWith("--")) ?? "build");
const e2e = new URL("../../tests/e2e/", import.meta.url);
const { rigScript, appBinary } = await import(new URL("lib/paths.mjs", e2e));

const rounds = Number(process.env.BENCH_FLOOD_ROUNDS ?? 5);
const keyEveryMs = Number(process.env.BENCH_PAGE_KEY_MS ?? 40);
const floods = [
  { name: "a letter and 40,000 U+0301", producer: "printf a; yes $'\\xcc\\x81' | head -n 40000 | tr -d '\\n'" },
  { name: "1,000,000 U+200B", producer: "printf b; yes $'\\xe2\\x80\\x8b' | head -n 1000000 | tr -d '\\n'" },
  { name: "a plain line of 10 MB", producer: "head -c 10000000 /dev/zero | tr '\\0' x" },
];
// The flood's last line, which the command's echo does not hold.
const floodEnd = "\nflood-done\r\n";

// What the bench needs, in order; the first one missing skips it.
const needs = [
  [() => fs.existsSync(new URL("node_modules/playwright-core", e2e)), "playwright-core is not installed"],
  [() => fs.existsSync(rigScript), "the sshd test rig is not there yet"],
  [
    () => spawnSync("node", [new URL("lib/probe.mjs", e2e).pathname], { stdio: "ignore" }).status === 0,
    `${appBinary} does not serve the page yet`,
  ],
];
const unmet = needs.find(([met]) => !met());
if (unmet) {
  console.log(`page floods: skipped: ${unmet[1]}`);
  process.exit(0);
}

const { connectTerminal, startWorld } = await import(new URL("lib/fixture.mjs", e2e));
const { runCommand, selectedSessionId, waitForPrompt } = await import(new URL("lib/page.mjs", e2e));
const { installTap } = await import(new URL("lib/tap.mjs", e2e));

/** One `sh -c 'while :; do :; done'` per core, ended with the bench however it ends. */
function cpuLoad() {
  const loops = os.cpus().map(() => spawn("sh", ["-c", "while :; do :; done"], { stdio: "ignore" }));
  // Unreferenced, the loops do not keep the bench running once it is done.
  for (const p of loops) p.unref();
  const end = () => loops.forEach((p) => p.kill("SIGKILL"));
  process.on("exit", end);
  for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(130));
  return loops.length;
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
const ms = (v) => (v === undefined ? "-" : `${v.toFixed(0)} ms`);

/**
 * Records the browser's trace from now until the answered function is called;
 * that answers the tasks of the page's main thread meanwhile, each as its
 * time (`wall`) and the time the thread ran in it (`cpu`), in ms. A busy
 * machine lengthens the first without the second. Tasks before a mark the
 * page sets once the trace runs are left out: starting a trace costs the
 * page a long task of its own.
 */
async function traceMainThread(page, cdp) {
  const events = [];
  const collect = (d) => events.push(...d.value);
  cdp.on("Tracing.dataCollected", collect);
  const categories = "disabled-by-default-devtools.timeline,blink.user_timing";
  await cdp.send("Tracing.start", { categories, transferMode: "ReportEvents" });
  await page.evaluate(() => performance.mark("bench-flood"));
  return async () => {
    const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
    await cdp.send("Tracing.end");
    await complete;
    cdp.off("Tracing.dataCollected", collect);
    const mains = new Set(
      events.filter((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`),
    );
    const mark = events.find((e) => e.name === "bench-flood");
    if (!mark) throw new Error("the trace holds no mark where the flood starts");
    const byThread = new Map();
    for (const e of events) {
      const thread = `${e.pid}:${e.tid}`;
      if (e.name !== "RunTask" || e.ph !== "X" || !mains.has(thread) || e.ts < mark.ts) continue;
      if (!byThread.has(thread)) byThread.set(thread, []);
      byThread.get(thread).push({ wall: e.dur / 1000, cpu: (e.tdur ?? e.dur) / 1000 });
    }
    // The page's renderer is the one that worked; a spare one idles.
    const busiest = (tasks) => tasks.reduce((sum, t) => sum + t.cpu, 0);
    return [...byThread.values()].sort((a, b) => busiest(b) - busiest(a))[0] ?? [];
  };
}

/**
 * Runs one round of a flood while typing Z every keyEveryMs; answers the
 * main thread's tasks, the echo of each key typed while the flood ran at the
 * server (the terminal's echoes, which come before the flood's last line; the
 * shell echoes the rest again at its prompt) and the round's seconds.
 */
async function floodRound(page, cdp, name, producer) {
  await runCommand(page, "clear");
  await waitForPrompt(page, 30000);
  const traced = await traceMainThread(page, cdp);
  const before = await page.evaluate(
    ({ name, w }) => ({ ends: window.__tap.streams[name].marks[w]?.length ?? 0, echoes: window.__tap.streams[name].marks.Z?.length ?? 0 }),
    { name, w: floodEnd },
  );
  const ended = () =>
    page.evaluate(({ name, w, i }) => window.__tap.streams[name].marks[w]?.[i]?.drawn != null, { name, w: floodEnd, i: before.ends });
  await runCommand(page, `${producer}; echo; echo flood-done`);
  const t0 = Date.now();
  const sent = [];
  while (!(await ended())) {
    if (Date.now() - t0 > 600000) throw new Error("the flood did not end within 10 minutes");
    sent.push(Date.now());
    await page.keyboard.press("Z");
    await page.waitForTimeout(keyEveryMs);
  }
  const seen = await page.evaluate(
    ({ name, w, before }) => {
      const s = window.__tap.streams[name];
      const origin = performance.timeOrigin;
      const end = s.marks[w][before.ends];
      const echoes = (s.marks.Z ?? []).slice(before.echoes).filter((m) => m.pos < end.pos);
      return {
        end: origin + end.drawn,
        echoes: echoes.map((m) => (m.drawn === null ? NaN : origin + m.drawn)),
      };
    },
    { name, w: floodEnd, before },
  );
  const tasks = await traced();
  await page.keyboard.press("Control+U"); // the typed Zs wait at the prompt
  return {
    seconds: (seen.end - t0) / 1000,
    echoes: seen.echoes.map((at, i) => at - sent[i]),
    tasks,
  };
}

if (busy) console.log(`busy: ${cpuLoad()} CPU-bound processes beside the measurement; figures of the slowest round`);
const world = await startWorld({ initScript: installTap });
try {
  const { page } = world;
  await connectTerminal(page, world.sshds[0]);
  const cdp = await page.context().newCDPSession(page);
  const name = `ssh-data:${await selectedSessionId(page)}`;
  await page.evaluate((w) => (window.__tap.watch = w), [floodEnd, "Z"]);
  for (const flood of floods) {
    const tasks = [];
    const echoes = [];
    const seconds = [];
    const load = [os.loadavg()[0]];
    for (let r = 0; r < rounds; r++) {
      const round = await floodRound(page, cdp, name, flood.producer);
      tasks.push(...round.tasks);
      echoes.push(...round.echoes.filter((v) => Number.isFinite(v)));
      seconds.push(round.seconds);
    }
    load.push(os.loadavg()[0]);
    const longest = tasks.reduce((a, b) => (b.wall > a.wall ? b : a), { wall: 0, cpu: 0 });
    const mostCpu = Math.max(0, ...tasks.map((t) => t.cpu));
    echoes.sort((a, b) => a - b);
    seconds.sort((a, b) => a - b);
    const pageSeconds = busy ? seconds.at(-1) : percentile(seconds, 50);
    let ssh;
    try {
      ssh = `${(await opensshShellSeconds(world.sshds[0], flood.producer)).toFixed(2)} s`;
    } catch (e) {
      ssh = `failed (${e.message.split("\n")[0]})`;
    }
    const over = (ms) => tasks.filter((t) => t.wall > ms).length;
    console.log(
      `page floods: ${flood.name}, ${rounds} rounds (load average ${load.map((v) => v.toFixed(0)).join(" to ")}): longest main-thread task ${ms(longest.wall)} (target <= 100; the thread ran ${ms(longest.cpu)} of it), most run in one task ${ms(mostCpu)}; ${over(100)} of ${tasks.length} tasks over 100 ms, ${over(50)} over 50`,
    );
    console.log(
      `page floods: ${flood.name}: echo of a typed key during the flood: median ${ms(percentile(echoes, 50))}, p99 ${ms(percentile(echoes, 99))} (target <= 150), max ${ms(echoes.at(-1))} (${echoes.length} keys)`,
    );
    console.log(
      `page floods: ${flood.name}: at the page ${pageSeconds.toFixed(2)} s (${busy ? "slowest" : "median"} round); OpenSSH's client on a shell already up ${ssh}`,
    );
  }
} finally {
  await world.stop();
}
