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
// Playwright connects the terminal and lets go before anything is measured:
// its DevTools instrumentation copies every WebSocket frame on the page's main
// thread (quiet_chromium.mjs); the keys and the trace go over the quiet pipe.
// Usage: node bench/page/floods.mjs BUILD_DIR [--busy]
// (--busy runs one CPU-bound process per core beside the measurement).
import os from "node:os";
import { opensshShellSeconds } from "./openssh_shell.mjs";
import { pause, runCommand, traceMainThread, waitForPrompt } from "./quiet_session.mjs";
import { busy, cpuLoad, e2eLib, percentile, quietPage, skipUnlessReady, startQuietWorld } from "./start.mjs";

const rounds = Number(process.env.BENCH_FLOOD_ROUNDS ?? 5);
const keyEveryMs = Number(process.env.BENCH_PAGE_KEY_MS ?? 40);
const floods = [
  { name: "a letter and 40,000 U+0301", producer: "printf a; yes $'\\xcc\\x81' | head -n 40000 | tr -d '\\n'" },
  { name: "1,000,000 U+200B", producer: "printf b; yes $'\\xe2\\x80\\x8b' | head -n 1000000 | tr -d '\\n'" },
  { name: "a plain line of 10 MB", producer: "head -c 10000000 /dev/zero | tr '\\0' x" },
];
// The flood's last line, which the command's echo does not hold.
const floodEnd = "\nflood-done\r\n";

await skipUnlessReady("page floods", { served: true });
const { startEmptyPasswordSshd } = await e2eLib("rig");
const { connectTerminal } = await e2eLib("fixture");
const { selectedSessionId } = await e2eLib("page");
const { installTap } = await e2eLib("tap");

const ms = (v) => (v === undefined ? "-" : `${v.toFixed(0)} ms`);

/**
 * Runs one round of a flood while typing Z every keyEveryMs; answers the
 * main thread's tasks, the echo of each key typed while the flood ran at the
 * server (the terminal's echoes, which come before the flood's last line; the
 * shell echoes the rest again at its prompt) and the round's seconds.
 */
async function floodRound(browser, session, name, producer) {
  await runCommand(session, "clear");
  await waitForPrompt(session, 30000);
  const traced = await traceMainThread(browser, session);
  const at = JSON.stringify({ name, w: floodEnd });
  const before = await session.evaluate(`(({ name, w }) => ({
    ends: window.__tap.streams[name].marks[w]?.length ?? 0,
    echoes: window.__tap.streams[name].marks.Z?.length ?? 0,
  }))(${at})`);
  const ended = () => session.evaluate(`(({ name, w }) => window.__tap.streams[name].marks[w]?.[${before.ends}]?.drawn != null)(${at})`);
  await runCommand(session, `${producer}; echo; echo flood-done`);
  const t0 = Date.now();
  const sent = [];
  while (!(await ended())) {
    if (Date.now() - t0 > 600000) throw new Error("the flood did not end within 10 minutes");
    sent.push(Date.now());
    await session.press("Z");
    await pause(keyEveryMs);
  }
  const seen = await session.evaluate(`(({ name, w }) => {
    const s = window.__tap.streams[name];
    const origin = performance.timeOrigin;
    const end = s.marks[w][${before.ends}];
    const echoes = (s.marks.Z ?? []).slice(${before.echoes}).filter((m) => m.pos < end.pos);
    return { end: origin + end.drawn, echoes: echoes.map((m) => (m.drawn === null ? null : origin + m.drawn)) };
  })(${at})`);
  const tasks = await traced();
  await session.press("u", { control: true }); // the typed Zs wait at the prompt
  return {
    seconds: (seen.end - t0) / 1000,
    echoes: seen.echoes.map((at, i) => (at === null ? NaN : at - sent[i])),
    tasks,
  };
}

if (busy) console.log(`busy: ${cpuLoad()} CPU-bound processes beside the measurement; figures of the slowest round`);
const world = await startQuietWorld(startEmptyPasswordSshd);
try {
  const { sshd, browser } = world;
  let name = "";
  const session = await quietPage(world, {
    initScript: installTap,
    async setUp(page) {
      await connectTerminal(page, sshd);
      name = `ssh-data:${await selectedSessionId(page)}`;
      await page.evaluate((w) => (window.__tap.watch = w), [floodEnd, "Z"]);
    },
  });
  for (const flood of floods) {
    const tasks = [];
    const echoes = [];
    const seconds = [];
    const load = [os.loadavg()[0]];
    for (let r = 0; r < rounds; r++) {
      const round = await floodRound(browser, session, name, flood.producer);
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
      ssh = `${(await opensshShellSeconds(sshd, flood.producer)).toFixed(2)} s`;
    } catch (e) {
      ssh = `failed (${e.message.split("\n")[0]})`;
    }
    const over = (ms) => tasks.filter((t) => t.wall > ms).length;
    console.log(
      `page floods: ${flood.name}, ${rounds} rounds (load average ${load.map((v) => v.toFixed(0)).join(" to ")}): longest main-thread task ${ms(longest.wall)} (target <= 100; the thread ran ${ms(longest.cpu)} of it), most run in one task ${ms(mostCpu)}; ${over(100)} of ${tasks.length} tasks over 100 ms, ${over(50)} over 50`,
    );
    // The page's own long work: those the thread ran long in (the rest is the wait for a core).
    for (const t of tasks.filter((t) => t.wall > 100 && t.cpu > 50))
      console.log(`page floods: ${flood.name}: a task of ${ms(t.wall)} (ran ${ms(t.cpu)}): ${t.parts.join(", ") || "no part traced"}`);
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
