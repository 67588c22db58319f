// A paste of 10 MB and of 100 MB (lines of 99 characters) through the
// terminal's paste shortcut into `cat > FILE` in headless Chromium, beside
// `ssh -tt host 'cat > FILE'` fed the same bytes on its standard input, on
// the same sshd, with our key exchange and cipher. For each:
// - the time from the paste (the key sent to the page; for ssh, its first
//   byte written to it, once `cat` runs) to the file holding every byte,
//   which is then checked byte for byte (the rig's sshd writes on this
//   machine's disk);
// - the longest task on the page's main thread meanwhile, from the
//   browser's trace (and how long the thread ran in it);
// - memory: the back end's peak resident size before and after, and the
//   page's JavaScript heap before, at its largest while the paste ran (read
//   every 250 ms) and after.
// The clipboard double holds the text (the 100 MB one as a block repeated:
// no message of a page carries 100 MB). The text's echo comes back to the
// page (the terminal echoes it, as it does for ssh) and is drawn.
// Usage: node bench/page/paste.mjs BUILD_DIR [--busy]
import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { opensshTerminal } from "./openssh_shell.mjs";
import { pause, runCommand, traceMainThread, waitForPrompt } from "./quiet_session.mjs";
import { busy, cpuLoad, e2eLib, quietPage, skipUnlessReady, startQuietWorld } from "./start.mjs";

const blockLines = 10_000;
const sizes = [
  { name: "10 MB", repeat: 10 },
  { name: "100 MB", repeat: 100 },
];

await skipUnlessReady("page paste", { served: true });
const { startEmptyPasswordSshd } = await e2eLib("rig");
const { connectTerminal } = await e2eLib("fixture");
const { pasteLines } = await e2eLib("pasteText");

/** A file in this machine's /tmp that the shell's user may create. */
const tmpFile = (name) => path.join(os.tmpdir(), `corvane-bench-paste-${name}-${process.pid}`);

const fileSize = (file) => (fs.existsSync(file) ? fs.statSync(file).size : -1);

async function untilSize(file, size, limitMs) {
  for (const end = Date.now() + limitMs; Date.now() < end; await pause(10)) if (fileSize(file) >= size) return;
  throw new Error(`the file holds ${fileSize(file)} of ${size} bytes`);
}

function sameAs(file, text, repeat) {
  const want = createHash("sha256");
  for (let i = 0; i < repeat; i++) want.update(text);
  return createHash("sha256").update(fs.readFileSync(file)).digest("hex") === want.digest("hex");
}

/** The peak resident size of process `pid` so far, in MiB. */
function peakRss(pid) {
  const m = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) / 1024 : NaN;
}

/** The page's JavaScript heap in use, in MiB. */
async function pageHeap(session) {
  const { metrics } = await session.send("Performance.getMetrics");
  return metrics.find((m) => m.name === "JSHeapUsedSize").value / 1048576;
}

/** Puts `text` `repeat` times over on the clipboard double, through a socket of the page's own. */
async function setClipboard(session, text, repeat) {
  const answer = await session.evaluate(`new Promise((resolve) => {
    const token = new URLSearchParams(location.hash.slice(1)).get("token");
    const ws = new WebSocket("ws://" + location.host + "/__bridge?token=" + encodeURIComponent(token));
    ws.onmessage = (e) => {
      for (const m of [JSON.parse(e.data)].flat()) {
        if (m.window !== undefined) ws.send(JSON.stringify({ id: 1, cmd: "test_clipboard", args: { text: ${JSON.stringify(text)}, repeat: ${repeat} } }));
        else if (m.id === 1) { ws.close(); resolve(m.err ?? null); }
      }
    };
  })`);
  if (answer) throw new Error(`test_clipboard: ${answer}`);
}

/** Our paste: the shortcut into `cat > FILE`; answers the seconds, the main thread's tasks and memory. */
async function ours(world, session, text, repeat) {
  const file = tmpFile("ours");
  fs.rmSync(file, { force: true });
  const size = text.length * repeat;
  await setClipboard(session, text, repeat);
  await runCommand(session, `clear; cat > ${file}`);
  for (let i = 0; i < 300 && fileSize(file) < 0; i++) await pause(50);
  await session.send("Performance.enable");
  const heapBefore = await pageHeap(session);
  const rssBefore = peakRss(world.app.pid);
  const traced = await traceMainThread(world.browser, session);
  const t0 = Date.now();
  await session.press("V", { control: true, shift: true });
  let heapPeak = heapBefore;
  const sampling = (async () => {
    while (fileSize(file) < size) {
      heapPeak = Math.max(heapPeak, await pageHeap(session));
      await pause(250);
    }
  })();
  await untilSize(file, size, 600000);
  const seconds = (Date.now() - t0) / 1000;
  await sampling;
  const tasks = await traced();
  await session.press("d", { control: true });
  await waitForPrompt(session, 600000);
  const exact = sameAs(file, text, repeat);
  fs.rmSync(file, { force: true });
  return {
    seconds,
    exact,
    tasks,
    rss: [rssBefore, peakRss(world.app.pid)],
    heap: [heapBefore, heapPeak, await pageHeap(session)],
  };
}

/** `ssh -tt host 'cat > FILE'` fed the same bytes once `cat` runs; answers the seconds. */
async function openssh(sshd, text, repeat) {
  const file = tmpFile("ssh");
  fs.rmSync(file, { force: true });
  const { ssh, stop } = opensshTerminal(sshd, [`cat > ${file}`], ["pipe", "ignore", "ignore"]);
  try {
    for (let i = 0; i < 600 && fileSize(file) < 0; i++) await pause(50);
    const t0 = Date.now();
    const bytes = Buffer.from(text);
    for (let i = 0; i < repeat; i++)
      if (!ssh.stdin.write(bytes)) await new Promise((resolve) => ssh.stdin.once("drain", resolve));
    await untilSize(file, text.length * repeat, 600000);
    const seconds = (Date.now() - t0) / 1000;
    return { seconds, exact: sameAs(file, text, repeat) };
  } finally {
    stop();
    fs.rmSync(file, { force: true });
  }
}

const ms = (v) => `${v.toFixed(0)} ms`;
const mib = (v) => `${v.toFixed(1)} MiB`;

if (busy) console.log(`busy: ${cpuLoad()} CPU-bound processes beside the measurement`);
const world = await startQuietWorld(startEmptyPasswordSshd);
try {
  const session = await quietPage(world, { setUp: (page) => connectTerminal(page, world.sshd) });
  // 1,000,000 bytes.
  const text = pasteLines(blockLines);
  for (const { name, repeat } of sizes) {
    const load = [os.loadavg()[0]];
    const o = await ours(world, session, text, repeat);
    const s = await openssh(world.sshd, text, repeat);
    load.push(os.loadavg()[0]);
    const longest = o.tasks.reduce((a, b) => (b.wall > a.wall ? b : a), { wall: 0, cpu: 0 });
    const over = o.tasks.filter((t) => t.wall > 100);
    console.log(
      `page paste: ${name} into cat > FILE (load average ${load.map((v) => v.toFixed(1)).join(" to ")}): served page ${o.seconds.toFixed(2)} s (${o.exact ? "byte-exact" : "NOT EXACT"}), ssh -tt ${s.seconds.toFixed(2)} s (${s.exact ? "byte-exact" : "NOT EXACT"}): ${(o.seconds / s.seconds).toFixed(2)} x ssh (target <= 1.3)`,
    );
    console.log(
      `page paste: ${name}: longest main-thread task ${ms(longest.wall)} (target <= 100; the thread ran ${ms(longest.cpu)} of it), ${over.length} of ${o.tasks.length} tasks over 100 ms`,
    );
    for (const t of over.filter((t) => t.cpu > 50))
      console.log(`page paste: ${name}: a task of ${ms(t.wall)} (ran ${ms(t.cpu)}): ${t.parts.join(", ") || "no part traced"}`);
    console.log(
      `page paste: ${name}: back end peak resident ${mib(o.rss[0])} before, ${mib(o.rss[1])} after; page heap ${mib(o.heap[0])} before, at most ${mib(o.heap[1])} during, ${mib(o.heap[2])} after`,
    );
  }
} finally {
  await world.stop();
}
