// Starts `corvane --serve --test-mode` with its own data folder and reads the
// page address it prints when ready.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { appBinary } from "./paths.mjs";

const readyPattern = /^corvane serving (http:\/\/127\.0\.0\.1:(\d+)\/#token=(\S+))$/;

/**
 * @param {{ dataHome?: string, port?: number, readyMs?: number, home?: string }} [options] `home`: the
 *   app's HOME (its local home folder)
 * @returns {Promise<{ url: string, port: number, token: string, pid: number, dataHome: string, dataDir: string, stop(): Promise<void> }>}
 */
export async function startApp(options = {}) {
  const dataHome = options.dataHome ?? fs.mkdtempSync(path.join(os.tmpdir(), "corvane-e2e-data-"));
  const args = ["--serve", "--test-mode"];
  if (options.port) args.push("--port", String(options.port));
  const env = { ...process.env, XDG_DATA_HOME: dataHome };
  if (options.home) env.HOME = options.home;
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(appBinary, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  /** @type {Promise<{ code: number | null, signal: NodeJS.Signals | null }>} */
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));

  /** @type {Promise<{ url: string, port: number, token: string }>} */
  const ready = new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    lines.on("line", (line) => {
      const m = readyPattern.exec(line.trim());
      if (m) resolve({ url: m[1], port: Number(m[2]), token: m[3] });
    });
    void exited.then(({ code, signal }) =>
      reject(new Error(`corvane exited (${code ?? signal}) before serving: ${stderr}`)),
    );
  });
  // Only stops a hang: a start that takes a fraction of a second alone has
  // taken past fifteen seconds beside a full sanitizer suite.
  /** @type {Promise<never>} */
  const timeout = new Promise((_, reject) =>
    setTimeout(() => reject(new Error("corvane did not report its address in time")), options.readyMs ?? 60000).unref(),
  );

  let served;
  try {
    served = await Promise.race([ready, timeout]);
  } catch (e) {
    child.kill("SIGKILL");
    throw e;
  }
  return {
    ...served,
    /** The serving process (the program execs its windowless one in place). */
    pid: child.pid ?? 0,
    dataHome,
    dataDir: path.join(dataHome, "com.corvane.app"),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        const killer = setTimeout(() => child.kill("SIGKILL"), 5000);
        await exited;
        clearTimeout(killer);
      }
      if (!options.dataHome) fs.rmSync(dataHome, { recursive: true, force: true });
    },
  };
}
