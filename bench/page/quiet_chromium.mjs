// Headless Chromium for a measurement that DevTools' own instrumentation
// would spoil. Playwright enables the Network domain on every page, and then
// the page's main thread copies every WebSocket frame into a DevTools event
// (binary ones as base64): a 64 MiB frame costs seconds that no user pays.
// So playwright drives the set-up over the debugging port and then lets go,
// and the measurement talks to the page over the debugging pipe, enabling no
// domain that watches the network.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromiumFlags } from "../../tests/e2e/lib/browser.mjs";

/**
 * Starts Chromium; answers its port's WebSocket address (for playwright's
 * connectOverCDP), `send(method, params, sessionId)` over the pipe, `on(method,
 * handler)` for the browser's own events (those of no page session), and `stop()`.
 * @param {string} chromiumPath
 */
export async function startQuietChromium(chromiumPath) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-bench-profile-"));
  const child = spawn(
    chromiumPath,
    [...chromiumFlags, "--remote-debugging-port=0", "--remote-debugging-pipe", `--user-data-dir=${profile}`, "about:blank"],
    // A group of its own, so that its helper processes end with it.
    { stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"], detached: true },
  );
  const endpoint = await new Promise((resolve, reject) => {
    let text = "";
    child.stderr.on("data", (d) => {
      text += d.toString();
      const m = /DevTools listening on (ws:\/\/\S+)/.exec(text);
      if (m) resolve(m[1]);
    });
    child.once("exit", () => reject(new Error(`chromium ended: ${text}`)));
  });
  const toBrowser = /** @type {import("node:stream").Writable} */ (child.stdio[3]);
  const fromBrowser = /** @type {import("node:stream").Readable} */ (child.stdio[4]);
  let nextId = 1;
  /** @type {Map<number, { resolve: (v: any) => void, reject: (e: Error) => void }>} */
  const waiting = new Map();
  /** @type {Map<string, Set<(params: any) => void>>} */
  const listeners = new Map();
  let buffered = Buffer.alloc(0);
  fromBrowser.on("data", (d) => {
    buffered = Buffer.concat([buffered, d]);
    for (let end = buffered.indexOf(0); end >= 0; end = buffered.indexOf(0)) {
      const m = JSON.parse(buffered.subarray(0, end).toString());
      buffered = buffered.subarray(end + 1);
      if (m.method && !m.sessionId) for (const f of listeners.get(m.method) ?? []) f(m.params);
      const w = m.id !== undefined ? waiting.get(m.id) : undefined;
      if (!w) continue;
      waiting.delete(m.id);
      if (m.error) w.reject(new Error(m.error.message));
      else w.resolve(m.result);
    }
  });
  /**
   * @param {string} method
   * @param {object} [params]
   * @param {string} [sessionId]
   */
  const send = (method, params = {}, sessionId = undefined) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      waiting.set(id, { resolve, reject });
      toBrowser.write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
    });
  return {
    endpoint,
    send,
    /**
     * @param {string} method
     * @param {(params: any) => void} handler
     * @returns {() => void} ends the subscription
     */
    on(method, handler) {
      if (!listeners.has(method)) listeners.set(method, new Set());
      listeners.get(method)?.add(handler);
      return () => listeners.get(method)?.delete(handler);
    },
    /** A session on the page whose address starts with `prefix`. */
    async attach(prefix) {
      const { targetInfos } = await send("Target.getTargets");
      const target = targetInfos.find((t) => t.type === "page" && t.url.startsWith(prefix));
      if (!target) throw new Error(`no page at ${prefix}`);
      const { sessionId } = await send("Target.attachToTarget", { targetId: target.targetId, flatten: true });
      return {
        /** @param {string} method @param {object} [params] */
        send: (method, params) => send(method, params, sessionId),
        /** The value of `expression` (awaited when a promise). */
        async evaluate(expression) {
          const r = await send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true }, sessionId);
          if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
          return r.result.value;
        },
      };
    },
    async stop() {
      const exited = new Promise((resolve) => child.once("exit", resolve));
      process.kill(-(child.pid ?? 0), "SIGKILL");
      await exited;
      fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}
