// Streams 64 MiB of shell output from sshd through the loopback transport into
// the terminal view in headless Chromium, and measures, during the stream, how
// long the echo of a typed key takes to reach the page. OpenSSH's client
// receiving the same output (into /dev/null) in the same run is the comparison.
// Usage: node bench/page/run.mjs BUILD_DIR   (BENCH_PAGE_MIB changes the amount)
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

process.env.E2E_BUILD_DIR = path.resolve(process.argv[2] ?? "build");
const e2e = new URL("../../tests/e2e/", import.meta.url);
const { rigScript, appBinary } = await import(new URL("lib/paths.mjs", e2e));

const streamBytes = Number(process.env.BENCH_PAGE_MIB ?? 64) * 1024 * 1024;
const producer = `head -c ${streamBytes} /dev/zero | tr '\\0' x | fold -w 99`;
const echoProbes = 5;

function skip(why) {
  console.log(`page: skipped: ${why}`);
  process.exit(0);
}
if (!fs.existsSync(new URL("node_modules/playwright-core", e2e))) skip("playwright-core is not installed");
if (!fs.existsSync(rigScript)) skip("the sshd test rig is not there yet");
if (spawnSync("node", [new URL("lib/probe.mjs", e2e).pathname], { stdio: "ignore" }).status !== 0) {
  skip(`${appBinary} does not serve the page yet`);
}

const { connectTerminal, startWorld } = await import(new URL("lib/fixture.mjs", e2e));
const { eventually, runCommand, screenText } = await import(new URL("lib/page.mjs", e2e));

/** Timestamps, in the page, of each Z pressed and of each frame from the app that carries a Z (byte 90). */
function echoProbe() {
  const probe = (window.__probe = { down: [], back: [] });
  document.addEventListener("keydown", (e) => e.key === "Z" && probe.down.push(performance.now()), true);
  const carriesZ = /[[,]90[,\]]/;
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (e) => {
        if (typeof e.data === "string" && carriesZ.test(e.data)) probe.back.push(performance.now());
      });
    }
  };
}

/** OpenSSH's client: the same output over a PTY into /dev/null, less its connect time. */
function openssh(sshd) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-bench-"));
  const askpass = path.join(dir, "askpass");
  fs.writeFileSync(askpass, "#!/bin/sh\necho\n", { mode: 0o700 });
  const env = { ...process.env, SSH_ASKPASS: askpass, SSH_ASKPASS_REQUIRE: "force" };
  const ssh = (cmd) => {
    const t0 = process.hrtime.bigint();
    execFileSync("ssh", [
      "-F", "/dev/null", "-o", "UserKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=no", "-o", "LogLevel=ERROR",
      "-tt", "-p", String(sshd.port), `${sshd.user}@127.0.0.1`, cmd,
    ], { env, stdio: ["ignore", "ignore", "ignore"], timeout: 300000 });
    return Number(process.hrtime.bigint() - t0) / 1e9;
  };
  try {
    const connect = ssh("true");
    return ssh(producer) - connect;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const world = await startWorld({ initScript: echoProbe });
try {
  const { page } = world;
  await connectTerminal(page, world.sshds[0]);
  await runCommand(page, "clear");

  const t0 = Date.now();
  await runCommand(page, `${producer}; echo; echo bench-done`);
  const latencies = [];
  for (let i = 0; i < echoProbes; i++) {
    await page.waitForTimeout(300);
    await page.keyboard.press("Z");
    const ms = await eventually(page, () => page.evaluate((n) => {
      const p = window.__probe;
      return p.back.length > n && p.down.length > n ? p.back[n] - p.down[n] : null;
    }, i), "the echo of a typed key", 60000);
    latencies.push(ms);
  }
  await eventually(page, async () => /^bench-done$/m.test(await screenText(page)), "the end of the stream", 600000);
  const pageSeconds = (Date.now() - t0) / 1000;

  latencies.sort((a, b) => a - b);
  const mib = streamBytes / (1024 * 1024);
  console.log(`page: ${mib} MiB of shell output into the terminal view: ${pageSeconds.toFixed(2)} s (${(mib / pageSeconds).toFixed(1)} MiB/s)`);
  console.log(`page: echo of a typed key reaching the page during the stream: median ${latencies[latencies.length >> 1].toFixed(1)} ms, max ${latencies.at(-1).toFixed(1)} ms (${latencies.length} keys)`);
  try {
    const sshSeconds = openssh(world.sshds[0]);
    console.log(`page: OpenSSH client, same output into /dev/null: ${sshSeconds.toFixed(2)} s; page/OpenSSH ${(pageSeconds / sshSeconds).toFixed(2)}x`);
  } catch (e) {
    console.log(`page: OpenSSH comparison failed: ${e.message.split("\n")[0]}`);
  }
} finally {
  await world.stop();
}
