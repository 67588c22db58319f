// Streams 64 MiB of shell output from sshd through the loopback transport into
// the terminal view in headless Chromium while keys are typed, and measures
// - the flood rate into the view: output bytes the view has processed (its
//   write callback, seen as the page's acknowledgements) per second, from the
//   first line of the flood to its last;
// - the echo of each typed key, from the key press to the moment the view has
//   processed the echoed byte (not when the frame carrying it arrived).
// OpenSSH's client receiving the same output on a shell already connected, in
// the same run, is the scale. Then the echo of keys typed into that terminal while an SFTP tab
// downloads 256 MiB from another server (one progress event per 32 KiB reaches
// the page). Usage: node bench/page/run.mjs BUILD_DIR
// (BENCH_PAGE_MIB changes the amount, BENCH_PAGE_KEY_MS the typing interval).
import fs from "node:fs";
import path from "node:path";
import { opensshShellSeconds } from "./openssh_shell.mjs";
import { e2eLib, percentile, skipUnlessReady } from "./start.mjs";

const streamBytes = Number(process.env.BENCH_PAGE_MIB ?? 64) * 1024 * 1024;
const keyEveryMs = Number(process.env.BENCH_PAGE_KEY_MS ?? 40);
const producer = `head -c ${streamBytes} /dev/zero | tr '\\0' x | fold -w 99`;
// Where the flood starts and ends in the stream: the output's lines, which the
// command's echo does not hold ("bench-start;", and "bench-done" after a blank).
const floodStart = "bench-start\r\n";
const floodEnd = "\nbench-done\r\n";

await skipUnlessReady("page", { served: true });
const { connectTerminal, startWorld } = await e2eLib("fixture");
const { answerHostKey, eventually, runCommand, selectedSessionId } = await e2eLib("page");
const { seedHost } = await e2eLib("hosts");
const { newSftpTab, pick, rowAction, rowOf, sftpPane } = await e2eLib("sftp");
const { installTap } = await e2eLib("tap");

const downloadBytes = 256 * 1024 * 1024;

/**
 * Types Z into the shown terminal every keyEveryMs until done() holds, and
 * answers the drawn echo latencies of those keys, sorted, and how many were typed.
 */
async function echoesWhile(page, name, done) {
  const count = () =>
    page.evaluate((name) => ({ keys: window.__tap.keys.Z?.length ?? 0, marks: window.__tap.streams[name]?.marks.Z?.length ?? 0 }), name);
  const from = await count();
  let typed = 0;
  while (!(await done())) {
    await page.keyboard.press("Z");
    typed++;
    await page.waitForTimeout(keyEveryMs);
  }
  await eventually(page, async () => (await count()).marks >= from.marks + typed, "the last echoes", 10000).catch(() => {});
  const latencies = await page.evaluate(
    ({ name, from }) => {
      const down = (window.__tap.keys.Z ?? []).slice(from.keys);
      const echoes = (window.__tap.streams[name].marks.Z ?? []).slice(from.marks);
      return echoes.map((e, i) => (e.drawn ?? NaN) - down[i]);
    },
    { name, from },
  );
  return { latencies: latencies.filter((v) => Number.isFinite(v)).sort((a, b) => a - b), typed };
}

/** The echo of keys in the terminal while an SFTP tab downloads 256 MiB from another server. */
async function echoDuringDownload(world, name) {
  const { page, browser } = world;
  const sshd = world.sshds[1];
  const file = path.join(sshd.home, "download.bin");
  fs.writeFileSync(file, "");
  fs.truncateSync(file, downloadBytes);
  fs.chownSync(file, sshd.owner.uid, sshd.owner.gid);
  await seedHost(world, { name: "bench-files", sshd, password: sshd.password });
  const terminalTab = await selectedSessionId(page);
  await newSftpTab(page);
  const left = sftpPane(page, "left");
  await pick(left, "bench-files");
  await answerHostKey(page, true);
  await rowOf(left, "download.bin").waitFor({ timeout: 20000 });
  const sftpId = Number(browser.sent("sftp_home_dir").at(-1).args.sessionId);
  const event = `sftp-progress:${sftpId}`;

  // The same keys with nothing moving, as the scale.
  const showTerminal = () => page.click(`.session-tab[data-drop-tab="${terminalTab}"] .tab-title`);
  await showTerminal();
  const idleUntil = Date.now() + 2000;
  const idle = await echoesWhile(page, name, async () => Date.now() > idleUntil);
  await page.keyboard.press("Control+U");

  await page.click(".sftp-tab .tab-title");
  const t0 = Date.now();
  await rowAction(left, "download.bin", "Copy to target directory");
  await showTerminal();
  const { latencies, typed } = await echoesWhile(page, name, async () => browser.received(event).some((e) => e.done));
  const seconds = (Date.now() - t0) / 1000;
  await page.keyboard.press("Control+U");
  const events = browser.received(event);
  const failed = events.find((e) => e.done)?.error;
  if (failed) throw new Error(`the download failed: ${failed}`);
  const copied = fs.statSync(path.join(world.home, "download.bin")).size;
  console.log(
    `page: echo of a typed key, drawn, with nothing moving: median ${percentile(idle.latencies, 50).toFixed(0)} ms, p99 ${percentile(idle.latencies, 99).toFixed(0)} ms (${idle.latencies.length} of ${idle.typed} keys)`,
  );
  console.log(
    `page: echo of a typed key, drawn, while an SFTP tab downloads 256 MiB (${copied === downloadBytes ? "complete" : `${copied} bytes`}, ${seconds.toFixed(2)} s, ${events.length - 1} progress events): median ${percentile(latencies, 50).toFixed(0)} ms, p99 ${percentile(latencies, 99).toFixed(0)} ms (target <= 150), max ${latencies.at(-1)?.toFixed(0)} ms (${latencies.length} of ${typed} keys)`,
  );
}

const world = await startWorld({
  initScript: installTap,
  passwordServers: 1,
  ownHome: true,
  sftpAtHome: true,
  appHome: true,
});
try {
  const { page } = world;
  await connectTerminal(page, world.sshds[0]);
  const name = `ssh-data:${await selectedSessionId(page)}`;
  await runCommand(page, "clear");
  await page.evaluate((w) => (window.__tap.watch = w), [floodStart, floodEnd, "Z"]);
  await runCommand(page, `echo bench-start; ${producer}; echo; echo bench-done`);

  // Keys while the flood runs: each echo is a Z in the stream.
  const state = () =>
    page.evaluate(
      ({ name, floodStart, floodEnd }) => {
        const s = window.__tap.streams[name];
        const mark = (w, i) => s?.marks[w]?.[i];
        return { started: !!mark(floodStart, 0)?.drawn, ended: !!mark(floodEnd, 0)?.drawn };
      },
      { name, floodStart, floodEnd },
    );
  await eventually(page, async () => (await state()).started, "the start of the flood", 30000);
  let typed = 0;
  while (!(await state()).ended) {
    await page.keyboard.press("Z");
    typed++;
    await page.waitForTimeout(keyEveryMs);
  }
  const result = await page.evaluate(
    ({ name, floodStart, floodEnd }) => {
      const s = window.__tap.streams[name];
      const down = window.__tap.keys.Z ?? [];
      const echoes = s.marks.Z ?? [];
      const start = s.marks[floodStart][0];
      const end = s.marks[floodEnd][0];
      return {
        latencies: echoes.map((e, i) => (e.drawn ?? NaN) - down[i]),
        bytes: end.pos - start.pos,
        seconds: (end.drawn - start.drawn) / 1000,
      };
    },
    { name, floodStart, floodEnd },
  );
  await page.keyboard.press("Control+U"); // the typed Zs wait at the prompt

  const latencies = result.latencies.filter((v) => Number.isFinite(v)).sort((a, b) => a - b);
  const rate = result.bytes / 1e6 / result.seconds;
  console.log(`page: ${(streamBytes / 1048576).toFixed(0)} MiB of shell output into the terminal view: ${result.seconds.toFixed(2)} s, ${rate.toFixed(1)} MB/s (target >= 15)`);
  console.log(`page: echo of a typed key, drawn, during the flood: median ${percentile(latencies, 50).toFixed(0)} ms, p99 ${percentile(latencies, 99).toFixed(0)} ms (target <= 150), max ${latencies.at(-1).toFixed(0)} ms (${latencies.length} of ${typed} keys)`);
  try {
    const sshSeconds = await opensshShellSeconds(world.sshds[0], producer);
    console.log(`page: OpenSSH client, same output on a shell already connected: ${sshSeconds.toFixed(2)} s, ${(result.bytes / 1e6 / sshSeconds).toFixed(1)} MB/s`);
  } catch (e) {
    console.log(`page: OpenSSH comparison failed: ${e.message.split("\n")[0]}`);
  }
  try {
    await echoDuringDownload(world, name);
  } catch (e) {
    console.log(`page: echo during an SFTP download failed: ${e.message.split("\n")[0]}`);
  }
} finally {
  await world.stop();
}
