// OpenSSH's side of the page benches that print into a terminal.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { likeOurs } from "./start.mjs";

/**
 * `ssh -tt` to the rig's user without a password (an empty one through
 * SSH_ASKPASS) with our key exchange and cipher, running `command` (none:
 * the shell); `stop()` ends it.
 * @param {{ port: number, user: string }} sshd
 * @param {string[]} command
 * @param {import("node:child_process").StdioOptions} stdio
 */
export function opensshTerminal(sshd, command, stdio) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-bench-"));
  const askpass = path.join(dir, "askpass");
  fs.writeFileSync(askpass, "#!/bin/sh\necho\n", { mode: 0o700 });
  const env = { ...process.env, SSH_ASKPASS: askpass, SSH_ASKPASS_REQUIRE: "force" };
  const ssh = spawn(
    "ssh",
    [
      "-F", "/dev/null", "-o", "UserKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=no", "-o", "LogLevel=ERROR",
      ...likeOurs(), "-tt", "-p", String(sshd.port), `${sshd.user}@127.0.0.1`, ...command,
    ],
    { env, stdio },
  );
  return {
    ssh,
    stop() {
      ssh.kill();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * OpenSSH's client: the same output over a PTY, read and dropped, timed on a
 * shell already connected (as the view's figure is), from sending the command
 * to the line a marker command prints after it. Answers the seconds.
 * @param {{ port: number, user: string }} sshd
 * @param {string} producer the shell command that prints the output
 */
export async function opensshShellSeconds(sshd, producer) {
  const { ssh, stop } = opensshTerminal(sshd, [], ["pipe", "pipe", "ignore"]);
  // The typed line's echo holds "bench-''marker", the output "bench-marker".
  const marker = "\nbench-marker\r\n";
  let tail = "";
  let waiting = null;
  ssh.stdout.on("data", (chunk) => {
    const text = tail + chunk.toString("latin1");
    tail = text.slice(-marker.length);
    if (waiting && text.includes(marker)) {
      tail = "";
      const done = waiting;
      waiting = null;
      done();
    }
  });
  const ended = new Promise((_, reject) => ssh.on("exit", () => reject(new Error("ssh ended"))));
  ended.catch(() => {});
  const run = (command) => {
    const t0 = process.hrtime.bigint();
    const marked = new Promise((resolve) => {
      waiting = resolve;
    });
    ssh.stdin.write(`${command}echo; echo bench-''marker\n`);
    const limit = new Promise((_, reject) => setTimeout(() => reject(new Error("no marker in time")), 300000).unref());
    return Promise.race([marked, ended, limit]).then(() => Number(process.hrtime.bigint() - t0) / 1e9);
  };
  try {
    await run(""); // connected, its shell up
    return await run(`${producer}; `);
  } finally {
    stop();
  }
}
