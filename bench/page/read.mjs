// A file read into the page as a user gets it, in headless Chromium over the
// loopback transport: a 30 MiB image opened in the SFTP view's viewer (its
// largest preview), from the page sending `sftp_read_file` to the image's
// bytes in the view (its stage mounted with their blob address; decoding is
// the image widget's work, and these bytes are no image); meanwhile the longest task of the
// page's main thread (long tasks) and the growth of the page's memory (JS heap
// and array buffers, Runtime.getHeapUsage). OpenSSH's scale: `get` of the same
// file in one long-lived `sftp` process on the same server with the same key
// exchange and cipher, each `get` timed alone (from writing the command to the
// output of an `lpwd` queued behind it). Then a 64 MiB read (the back end's
// cap) sent on the page's own bridge socket, its bytes fetched on the page's
// main thread as its bridge fetches a caller's data (read straight into one
// array): the page's memory growth and longest task. (The viewer reads at most 30 MiB.)
// Playwright sets the page up and lets go before anything is measured: its
// DevTools instrumentation copies every WebSocket frame on the page's main
// thread (quiet_chromium.mjs).
// Usage: node bench/page/read.mjs BUILD_DIR [--busy] (`--busy`: one CPU-bound
// process per core beside the measurement, and each figure the slowest run).
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { openSftp } from "./openssh_sftp.mjs";
import { busy, cpuLoad, e2eLib, percentile, quietPage, skipUnlessReady, startQuietWorld } from "./start.mjs";

await skipUnlessReady("read");
const { startSshd } = await e2eLib("rig");
const { answerHostKey, appCall } = await e2eLib("page");
const { seedHost } = await e2eLib("hosts");
const { newSftpTab, pick, rowOf, sftpPane } = await e2eLib("sftp");

const previewBytes = 31_457_280; // the viewer's largest read
const capBytes = 64 * 1024 * 1024; // the back end's largest read
const runs = 5;

/** The init script: notes the page's read calls, the arrival of their answers' last bytes, long tasks and blob images. */
function readProbe() {
  const probe = (window.__read = {
    socket: null,
    sent: {},
    args: null,
    streams: {},
    firstPiece: {},
    lastPiece: {},
    fetches: {},
    arrived: {},
    shown: [],
    longTasks: [],
  });
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) probe.longTasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: "longtask", buffered: true });
  // The image's stage mounts once the view holds the bytes (as a blob address).
  let stage = null;
  new MutationObserver(() => {
    const shown = document.querySelector(".viewer-body .viewer-image");
    if (shown && shown !== stage) probe.shown.push({ at: performance.now() });
    stage = shown;
  }).observe(document, { subtree: true, childList: true });
  // The bench's own calls on the page's socket, whose bridge does not wait
  // for them: their bytes fetched as the bridge fetches a caller's data (into
  // one array sized from the opening, chunk by chunk on the main thread).
  const token = new URLSearchParams(location.hash.slice(1)).get("token") ?? "";
  async function fetchAsTheBridge({ id, url, size }) {
    const response = await fetch(`${url}?token=${encodeURIComponent(token)}`, { method: "POST", cache: "no-store" });
    const reader = response.body.getReader({ mode: "byob" });
    let buffer = new ArrayBuffer(size + 1);
    let at = 0;
    for (;;) {
      if (at === buffer.byteLength) {
        const grown = new ArrayBuffer(buffer.byteLength * 2);
        new Uint8Array(grown).set(new Uint8Array(buffer));
        buffer = grown;
      }
      const part = await reader.read(new Uint8Array(buffer, at));
      if (part.value) buffer = part.value.buffer;
      if (part.done) break;
      at += part.value.length;
    }
    probe.kept = new Uint8Array(buffer, 0, at);
    probe.lastPiece[id] = performance.now();
    return at;
  }
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      // The page's bridge opens the first socket; the suites' helpers open others.
      probe.socket ??= this;
      // A read's bytes stream in before its answer, which ends the stream,
      // or come from the address its opening names.
      this.addEventListener("message", (e) => {
        if (e.data instanceof ArrayBuffer) {
          const id = e.data.byteLength >= 5 ? probe.streams[new DataView(e.data).getUint32(1, true)] : undefined;
          if (id === undefined) return;
          probe.firstPiece[id] ??= performance.now();
          probe.lastPiece[id] = performance.now();
          return;
        }
        if (typeof e.data !== "string") return;
        if (e.data.includes('"stream":')) {
          const parsed = JSON.parse(e.data);
          for (const m of Array.isArray(parsed) ? parsed : [parsed]) {
            if (!m || typeof m.stream !== "number") continue;
            probe.streams[m.stream] = m.id;
            if (typeof m.url === "string" && m.id >= 1e9) probe.fetches[m.id] = fetchAsTheBridge(m);
          }
        }
        if (!e.data.includes('"ok":{"truncated"')) return;
        const parsed = JSON.parse(e.data);
        for (const m of Array.isArray(parsed) ? parsed : [parsed]) {
          if (!m || !(m.id in probe.sent) || !m.ok) continue;
          const at = performance.now();
          if (probe.fetches[m.id])
            void probe.fetches[m.id].then(() => (probe.arrived[m.id] ??= Math.max(at, probe.lastPiece[m.id])));
          else probe.arrived[m.id] ??= at;
        }
      });
    }
    send(data) {
      if (typeof data === "string" && data.includes('"cmd":"sftp_read_file"')) {
        const m = JSON.parse(data);
        probe.sent[m.id] = performance.now();
        probe.args = m.args;
      }
      super.send(data);
    }
  };
}

/** Samples the page's JS heap and array buffers until stopped; answers the peak. */
function sampleMemory(session) {
  let peak = 0;
  let running = true;
  const done = (async () => {
    while (running) {
      const u = await session.send("Runtime.getHeapUsage").catch(() => null);
      if (!u) break; // the page is gone
      peak = Math.max(peak, u.usedSize + (u.backingStorageSize ?? 0));
      await new Promise((r) => setTimeout(r, 10));
    }
  })();
  return async () => {
    running = false;
    await done;
    return peak;
  };
}

async function memoryNow(session) {
  await session.send("HeapProfiler.collectGarbage");
  const u = await session.send("Runtime.getHeapUsage");
  return u.usedSize + (u.backingStorageSize ?? 0);
}

const summed = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return busy ? sorted.at(-1) : percentile(sorted, 50);
};

const loops = busy ? cpuLoad() : 0;

/** Waits until `expression` holds in the page. */
async function until(session, expression, what, ms = 120000) {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 10)))
    if (await session.evaluate(expression)) return;
  throw new Error(`timed out waiting for ${what}`);
}

const world = await startQuietWorld(() => startSshd({ ownHome: true, sftpAtHome: true }));
const { sshd } = world;
// sftp's copy goes to memory too, where there is a memory file system.
const local = fs.mkdtempSync(path.join(fs.existsSync("/dev/shm") ? "/dev/shm" : os.tmpdir(), "corvane-bench-read-"));
try {
  const put = (name, size) => {
    const file = path.join(sshd.home, name);
    fs.writeFileSync(file, crypto.randomBytes(size));
    fs.chownSync(file, sshd.owner.uid, sshd.owner.gid);
    return file;
  };
  const preview = put("bench-read.png", previewBytes);
  const cap = put("bench-read.bin", capBytes);
  const opened = await openSftp(sshd, await sshd.clientKey("bench-read"));
  const sftp = { get: (remote, to) => opened.run(`get ${remote} ${to}`), close: opened.close };

  // The set-up, driven by playwright, which then lets go of the browser.
  const session = await quietPage(world, {
    initScript: readProbe,
    async setUp(page) {
      await seedHost(
        { call: (cmd, args) => appCall(page, world.app, cmd, args) },
        { name: "bench-read", sshd, password: sshd.password },
      );
      await newSftpTab(page);
      const left = sftpPane(page, "left");
      await pick(left, "bench-read");
      await answerHostKey(page, true);
      await rowOf(left, "bench-read.png").waitFor({ timeout: 20000 });
    },
  });
  // The file's row in the shown pane, marked for the clicks.
  const rowSelector = await session.evaluate(`(() => {
    const rows = [...document.querySelectorAll('[data-sftp-pane="left"] tr.sftp-row')].filter((r) => r.offsetParent);
    rows.find((r) => r.querySelector(".entry-name")?.textContent === "bench-read.png").setAttribute("data-bench", "");
    return "tr[data-bench]";
  })()`);

  const ours = [];
  const arrivals = [];
  const theirs = [];
  const longest = [];
  const growth = [];
  for (let i = 0; i < runs; i++) {
    const shownBefore = await session.evaluate("window.__read.shown.length");
    const before = await memoryNow(session);
    const peak = sampleMemory(session);
    await session.click(`document.querySelector(${JSON.stringify(rowSelector)})`, { count: 2 });
    await until(session, `window.__read.shown.length > ${shownBefore}`, "the image in the view");
    growth.push((await peak()) - before);
    await new Promise((r) => setTimeout(r, 300)); // a task that runs on after the image is shown still counts
    const r = await session.evaluate(`(() => {
      const p = window.__read;
      const id = Math.max(...Object.keys(p.sent).map(Number));
      const sent = p.sent[id];
      const shown = p.shown.at(-1).at;
      const tasks = p.longTasks.filter((t) => t.start + t.duration >= sent).map((t) => t.duration);
      const at = (t) => (t - sent) / 1000;
      return {
        seconds: at(shown),
        firstPiece: at(p.firstPiece[id]),
        lastPiece: at(p.lastPiece[id]),
        arrived: at(p.arrived[id]),
        longest: Math.max(0, ...tasks),
      };
    })()`);
    ours.push(r.seconds);
    arrivals.push(r.arrived);
    longest.push(r.longest);
    await session.press("Escape");
    await until(session, "!document.querySelector('.viewer-modal')", "the viewer closed", 10000);
    theirs.push(await sftp.get(preview, path.join(local, "copy.png")));
    fs.rmSync(path.join(local, "copy.png"));
    const s = (v) => `${v.toFixed(3)} s`;
    // Fetched bytes come in the viewer's worker, out of the probe's sight.
    const pieces = Number.isFinite(r.lastPiece) ? `first piece ${s(r.firstPiece)}, last piece ${s(r.lastPiece)}, ` : "";
    console.log(
      `read:   run ${i + 1}: ${pieces}answer ${s(r.arrived)}, in the view ${s(r.seconds)}; sftp get ${s(theirs.at(-1))}; longest task ${r.longest.toFixed(0)} ms; load ${os.loadavg()[0].toFixed(1)}`,
    );
  }
  const how = busy ? `slowest of ${runs}` : `median of ${runs}`;
  const o = summed(ours);
  const t = summed(theirs);
  const mib = (n) => (n / 1048576).toFixed(1);
  console.log(`read: 30 MiB image into the viewer, ${how}${busy ? `, ${loops} CPU-bound processes beside it` : ""}`);
  console.log(
    `read:   corvane  command to bytes in the view ${o.toFixed(3)} s (answer at ${summed(arrivals).toFixed(3)} s)`,
  );
  console.log(`read:   OpenSSH  sftp get, timed alone          ${t.toFixed(3)} s`);
  console.log(`read:   ratio corvane / OpenSSH               ${(o / t).toFixed(2)} (target <= 1.1)`);
  console.log(`read:   longest main-thread task ${Math.max(...longest).toFixed(0)} ms over every run (target <= 100)`);
  console.log(
    `read:   page memory growth, peak ${mib(Math.max(...growth))} MiB (${(Math.max(...growth) / previewBytes).toFixed(2)} x the file)`,
  );

  // The back end's cap, on the page's own socket: its bridge takes the
  // answer (and, having sent no such call itself, lets it go).
  const { sessionId } = await session.evaluate("window.__read.args");
  const capGrowth = [];
  const capLongest = [];
  for (let i = 0; i < 3; i++) {
    const id = 1e9 + i;
    const before = await memoryNow(session);
    const peak = sampleMemory(session);
    const call = JSON.stringify({ id, cmd: "sftp_read_file", args: { sessionId, path: cap, maxBytes: capBytes } });
    await session.evaluate(`window.__read.socket.send(${JSON.stringify(call)})`);
    await until(session, `${id} in window.__read.arrived`, "the 64 MiB answer");
    await new Promise((r) => setTimeout(r, 300));
    capGrowth.push((await peak()) - before);
    capLongest.push(
      await session.evaluate(`(() => {
        const p = window.__read;
        return Math.max(0, ...p.longTasks.filter((t) => t.start + t.duration >= p.sent[${id}]).map((t) => t.duration));
      })()`),
    );
  }
  const g = Math.max(...capGrowth);
  console.log(
    `read: 64 MiB answer taken by the page's bridge: memory growth peak ${mib(g)} MiB (${(g / capBytes).toFixed(2)} x the file, target < 2), longest task ${Math.max(...capLongest).toFixed(0)} ms (target <= 100)`,
  );
  sftp.close();
} finally {
  await world.stop();
  fs.rmSync(local, { recursive: true, force: true });
}
