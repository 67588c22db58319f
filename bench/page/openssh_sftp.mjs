// OpenSSH's `sftp` as the page benches' scale: one long-lived `sftp -b -` on a
// rig instance, with the same key exchange and cipher as the app's first
// choices, each command timed alone from writing it to the output of an
// `lpwd` queued behind it (its connect is never counted).
import { spawn } from "node:child_process";
import { likeOurs } from "./start.mjs";

/**
 * One long-lived `sftp` on the instance, logged in with `key`: `run(command)`
 * answers its seconds. What the command prints is read and dropped, only its
 * tail kept to find the `lpwd`'s line (a listing of a million names prints
 * tens of megabytes).
 * @param {{ port: number, user: string }} sshd @param {string} key
 */
export async function openSftp(sshd, key) {
  const child = spawn(
    "sftp",
    [
      "-F",
      "/dev/null",
      "-b",
      "-",
      "-i",
      key,
      "-o",
      "IdentitiesOnly=yes",
      "-o",
      "StrictHostKeyChecking=no",
      "-o",
      "UserKnownHostsFile=/dev/null",
      "-o",
      "LogLevel=ERROR",
      ...likeOurs(),
      "-P",
      String(sshd.port),
      `${sshd.user}@127.0.0.1`,
    ],
    { stdio: ["pipe", "pipe", "ignore"] },
  );
  const mark = "Local working directory";
  let tail = "";
  let waiting = null;
  child.stdout.on("data", (d) => {
    tail = (tail + d.toString()).slice(-4096);
    if (waiting && tail.includes(mark)) waiting.resolve();
  });
  const run = (command) =>
    new Promise((resolve, reject) => {
      tail = "";
      const t0 = process.hrtime.bigint();
      waiting = { resolve: () => resolve(Number(process.hrtime.bigint() - t0) / 1e9) };
      child.once("exit", () => reject(new Error(`sftp ended: ${tail}`)));
      child.stdin.write(`${command}\nlpwd\n`);
    });
  await run("pwd"); // connected
  return { run, close: () => child.stdin.end() };
}
