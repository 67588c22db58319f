// The sshd test rig (tests/fixtures/sshd/rig): real OpenSSH servers on
// 127.0.0.1 with throwaway host keys. The page's quick connect sends an empty
// password, so these tests log in as the rig's user without a password, on
// instances that permit empty passwords.
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { parseJson } from "./json.mjs";
import { rigScript } from "./paths.mjs";

const run = promisify(execFile);

/**
 * Runs the rig and answers what it prints, as the caller knows it.
 * @template T
 * @param {...string} args
 * @returns {Promise<T>}
 */
async function rig(...args) {
  const { stdout } = await run(rigScript, args, { timeout: 60000 });
  /** @type {T} */
  const answer = parseJson(stdout);
  return answer;
}

/**
 * Starts one sshd instance; its user logs in with the rig's password or an
 * authorized client key. With `ownHome` the user's sessions get a home folder
 * of this instance (`home`), whose ~/.ssh/authorized_keys sshd reads too, so
 * that nothing is written into the test user's real home.
 * With `sftpAtHome` too, SFTP starts there as well (its home folder is that one).
 * @param {{ config?: string[], sftp?: string, maxSessions?: number, ownHome?: boolean, sftpAtHome?: boolean }} [options]
 *   extra sshd_config lines; the "sftp" subsystem's command ("none": no subsystem); MaxSessions
 * @returns {Promise<{ port: number, user: string, password: string, hostKeyPub: string, dir: string, home: string,
 *   owner: { uid: number, gid: number }, clientKey(name: string, passphrase?: string): Promise<string>, authorize(publicKeyLine: string): void,
 *   restartWithNewKey(): Promise<void>, stop(): Promise<void> }>}
 */
export async function startSshd({ config = [], sftp, maxSessions, ownHome = false, sftpAtHome = false } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-e2e-sshd-"));
  const home = path.join(dir, "home");
  // sshd takes the first value of a keyword: these come before the rig's own lines.
  const lines = ownHome
    ? [`SetEnv HOME=${home}`, `AuthorizedKeysFile ${home}/.ssh/authorized_keys ${dir}/authorized_keys`, ...config]
    : config;
  const args = lines.flatMap((line) => ["--config", line]);
  if (sftp !== undefined) args.push("--sftp", sftp);
  else if (ownHome && sftpAtHome) args.push("--sftp", `internal-sftp -d ${home}`);
  if (maxSessions !== undefined) args.push("--max-sessions", String(maxSessions));
  /** @type {{ port: number, user: string, password: string }} */
  const info = await rig("start", dir, ...args);
  const owner = await ownerOf(info.user);
  if (ownHome) {
    fs.mkdirSync(home);
    fs.chownSync(home, owner.uid, owner.gid);
  }
  return {
    port: info.port,
    user: info.user,
    password: info.password,
    hostKeyPub: path.join(dir, "host_key.pub"),
    dir,
    home,
    /** The instance user's ids, for files a test puts on the server. */
    owner,
    /** An ed25519 client key authorized for this instance; answers its private-key path. */
    async clientKey(name, passphrase = "") {
      const args = ["client-key", dir, "ed25519", name];
      if (passphrase !== "") args.push("--passphrase", passphrase);
      /** @type {{ path: string }} */
      const key = await rig(...args);
      return key.path;
    },
    /** Lets a public-key line log in as the instance's user. */
    authorize(publicKeyLine) {
      fs.appendFileSync(path.join(dir, "authorized_keys"), `${publicKeyLine}\n`);
    },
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

/** @typedef {Awaited<ReturnType<typeof startSshd>>} Sshd */

/**
 * The user and group ids of a local user.
 * @param {string} user
 */
export async function ownerOf(user) {
  const id = async (/** @type {string} */ flag) => Number((await run("id", [flag, user])).stdout);
  return { uid: await id("-u"), gid: await id("-g") };
}

/** Starts one sshd instance that lets its second user in without a password (the find box sends an empty one). */
export async function startEmptyPasswordSshd() {
  /** @type {{ emptyPasswordUser: string }} */
  const { emptyPasswordUser } = await rig("user", "--empty-password");
  const sshd = await startSshd({ config: ["PermitEmptyPasswords yes"] });
  return { ...sshd, user: emptyPasswordUser, password: "" };
}

/** The fingerprint `ssh-keygen -lf` prints for a public key file, e.g. "SHA256:...". */
export async function fingerprintOf(pubKeyPath) {
  const { stdout } = await run("ssh-keygen", ["-lf", pubKeyPath]);
  const m = /\s(SHA256:\S+)\s/.exec(stdout);
  if (!m) throw new Error(`unexpected ssh-keygen output: ${stdout}`);
  return m[1];
}
