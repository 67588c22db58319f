// The sshd test rig (tests/fixtures/sshd/rig): real OpenSSH servers on
// 127.0.0.1 with throwaway host keys. The page's quick connect sends an empty
// password, so these specs use the rig's instance for that path only.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { rigScript } from "./paths.mjs";

const run = promisify(execFile);

/**
 * Starts one sshd instance that lets its test user in with an empty password.
 * @returns {Promise<{ port: number, user: string, hostKeyPub: string, dir: string, stop(): Promise<void> }>}
 */
export async function startEmptyPasswordSshd() {
  const { stdout } = await run(rigScript, ["start", "--empty-password"], { timeout: 30000 });
  const info = JSON.parse(stdout);
  return {
    port: info.port,
    user: info.user,
    hostKeyPub: info.host_key_pub,
    dir: info.dir,
    async stop() {
      await run(rigScript, ["stop", info.dir], { timeout: 30000 }).catch(() => {});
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
