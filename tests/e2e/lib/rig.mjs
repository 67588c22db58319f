// The sshd test rig (tests/fixtures/sshd/rig): real OpenSSH servers on
// 127.0.0.1 with throwaway host keys. The page's quick connect sends an empty
// password, so these tests log in as the rig's user without a password, on
// instances that permit empty passwords.
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { rigScript } from "./paths.mjs";

const run = promisify(execFile);

async function rig(...args) {
  const { stdout } = await run(rigScript, args, { timeout: 60000 });
  return JSON.parse(stdout);
}

/**
 * Starts one sshd instance that lets its user without a password in.
 * @returns {Promise<{ port: number, user: string, hostKeyPub: string, dir: string, restartWithNewKey(): Promise<void>, stop(): Promise<void> }>}
 */
export async function startEmptyPasswordSshd() {
  const { emptyPasswordUser } = await rig("user", "--empty-password");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-e2e-sshd-"));
  const info = await rig("start", dir, "--config", "PermitEmptyPasswords yes");
  return {
    port: info.port,
    user: emptyPasswordUser,
    hostKeyPub: path.join(dir, "host_key.pub"),
    dir,
    /** Same port, another host key. */
    async restartWithNewKey() {
      await rig("restart", dir, "--new-host-key");
    },
    async stop() {
      await run(rigScript, ["stop", dir], { timeout: 60000 }).catch(() => {});
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** The fingerprint `ssh-keygen -lf` prints for a public key file, e.g. "SHA256:...". */
export async function fingerprintOf(pubKeyPath) {
  const { stdout } = await run("ssh-keygen", ["-lf", pubKeyPath]);
  const m = /\s(SHA256:\S+)\s/.exec(stdout);
  if (!m) throw new Error(`unexpected ssh-keygen output: ${stdout}`);
  return m[1];
}
