// Headless Chromium for a measurement that DevTools' own instrumentation
// would spoil. Playwright enables the Network domain on every page, and then
// the page's main thread copies every WebSocket frame into a DevTools event
// (binary ones as base64): a 64 MiB frame costs seconds that no user pays.
// So playwright drives the set-up over the debugging port and then lets go,
// and the measurement talks to the page over the debugging pipe, enabling no
// domain that watches the network.
import { spawn } from "node:child_process";
import { chromiumStart } from "../../tests/e2e/lib/browser.mjs";

/**
 * Keys as a US keyboard sends them: `code`, the key code and the text typed.
 * The terminal widget tells editing keys from typed ones by the key code
 * alone, so "$" sent with the character's own number (36) moves the cursor
 * Home and "'" (39) moves it right.
 * @type {Map<string, { code: string, vk: number, text?: string }>}
 */
const usKeys = new Map([
  ["Enter", { code: "Enter", vk: 13, text: "\r" }],
  ["Tab", { code: "Tab", vk: 9, text: "\t" }],
  ["Backspace", { code: "Backspace", vk: 8 }],
  ["Escape", { code: "Escape", vk: 27 }],
]);
for (let i = 0; i < 26; i++) {
  const lower = String.fromCharCode(97 + i);
  const upper = lower.toUpperCase();
  for (const key of [lower, upper]) usKeys.set(key, { code: `Key${upper}`, vk: 65 + i, text: key });
}
for (let i = 0; i < 10; i++) {
  const code = `Digit${i}`;
  usKeys.set(String(i), { code, vk: 48 + i, text: String(i) });
  usKeys.set(")!@#$%^&*("[i], { code, vk: 48 + i, text: ")!@#$%^&*("[i] });
}
for (const [keys, code, vk] of /** @type {[string, string, number][]} */ ([
  [" ", "Space", 32], ["`~", "Backquote", 192], ["-_", "Minus", 189], ["=+", "Equal", 187],
  ["[{", "BracketLeft", 219], ["]}", "BracketRight", 221], ["\\|", "Backslash", 220],
  [";:", "Semicolon", 186], ["'\"", "Quote", 222], [",<", "Comma", 188], [".>", "Period", 190], ["/?", "Slash", 191],
]))
  for (const key of keys) usKeys.set(key, { code, vk, text: key });

/** A point in sight on the element `expression` answers, where a click reaches that element. */
const pointOn = (expression) => `(() => {
  const el = (${expression});
  if (!(el instanceof Element)) return { error: "no such element" };
  const r = el.getBoundingClientRect();
  let box = { left: Math.max(r.left, 0), top: Math.max(r.top, 0), right: Math.min(r.right, innerWidth), bottom: Math.min(r.bottom, innerHeight) };
  // What a scrolled or clipping box around it hides is out of sight.
  for (let p = el.parentElement; p; p = p.parentElement) {
    const s = getComputedStyle(p);
    if (s.overflowX === "visible" && s.overflowY === "visible") continue;
    const q = p.getBoundingClientRect();
    box = { left: Math.max(box.left, q.left), top: Math.max(box.top, q.top), right: Math.min(box.right, q.right), bottom: Math.min(box.bottom, q.bottom) };
  }
  if (box.right - box.left < 1 || box.bottom - box.top < 1) return { error: "out of sight" };
  const x = (box.left + box.right) / 2;
  const y = (box.top + box.bottom) / 2;
  const hit = document.elementFromPoint(x, y);
  if (!hit || !el.contains(hit)) return { error: "covered by " + (hit ? hit.tagName.toLowerCase() + "." + [...hit.classList].join(".") : "nothing") };
  return { x, y };
})()`;

/**
 * @param {(key: string) => Promise<void>} press
 * @param {string} text
 */
async function typeText(press, text) {
  for (const ch of text) await press(ch);
}

/**
 * Before a bench measures anything through the pipe: a click on a box laid
 * over the page reaches it, and every printable character typed into it
 * arrives as typed, none of them with an editing key's code. Then the box
 * goes and the focus goes back where it was.
 * @param {(expression: string) => Promise<any>} evaluate
 * @param {(expression: string) => Promise<void>} click
 * @param {(key: string) => Promise<void>} press
 */
async function checkInput(evaluate, click, press) {
  await evaluate(`(() => {
    const box = document.createElement("textarea");
    box.id = "quiet-input-check";
    box.style.cssText = "position: fixed; left: 0; top: 0; width: 240px; height: 48px; z-index: 2147483647";
    const seen = (window.__quietInput = { clicks: 0, keys: [], focused: document.activeElement });
    box.addEventListener("click", () => seen.clicks++);
    box.addEventListener("keydown", (e) => seen.keys.push([e.key, e.keyCode]));
    document.body.append(box);
  })()`);
  const text = Array.from({ length: 95 }, (_, i) => String.fromCharCode(32 + i)).join("");
  try {
    const box = `document.getElementById("quiet-input-check")`;
    await click(box);
    await typeText(press, text);
    const seen = await evaluate(`(() => {
      const s = window.__quietInput;
      return {
        clicks: s.clicks,
        focused: document.activeElement === ${box},
        value: ${box}.value,
        // Below "0" only the space is a typed character's code; the rest are editing keys'.
        editing: s.keys.filter(([key, code]) => key.length === 1 && code < 48 && code !== 32).map(([key]) => key).join(""),
      };
    })()`);
    if (seen.clicks !== 1 || !seen.focused) throw new Error(`a click over the pipe did not reach the page (${seen.clicks} clicks)`);
    if (seen.editing) throw new Error(`typed over the pipe, ${JSON.stringify(seen.editing)} came as editing keys`);
    if (seen.value !== text) throw new Error(`typed over the pipe, ${JSON.stringify(text)} arrived as ${JSON.stringify(seen.value)}`);
  } finally {
    await evaluate(`(() => {
      document.getElementById("quiet-input-check")?.remove();
      window.__quietInput.focused?.focus?.();
      delete window.__quietInput;
    })()`);
  }
}

/**
 * Starts Chromium; answers its port's WebSocket address (for playwright's
 * connectOverCDP), `send(method, params, sessionId)` over the pipe, `on(method,
 * handler)` for the browser's own events (those of no page session), and `stop()`.
 */
export async function startQuietChromium() {
  const start = chromiumStart();
  const child = spawn(
    start.executablePath,
    [...start.args, "--remote-debugging-port=0", "--remote-debugging-pipe", `--user-data-dir=${start.profileDir}`, "about:blank"],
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
      /** @param {string} expression */
      const evaluate = async (expression) => {
        const r = await send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true }, sessionId);
        if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
        return r.result.value;
      };
      /** @param {string} key @param {{ control?: boolean, shift?: boolean }} [options] */
      const press = async (key, { control = false, shift = false } = {}) => {
        const k = usKeys.get(key);
        if (!k) throw new Error(`no key ${JSON.stringify(key)} on a US keyboard`);
        const common = { key, code: k.code, windowsVirtualKeyCode: k.vk, modifiers: (control ? 2 : 0) | (shift ? 8 : 0) };
        await send("Input.dispatchKeyEvent", { type: "keyDown", ...common, text: control ? undefined : k.text }, sessionId);
        await send("Input.dispatchKeyEvent", { type: "keyUp", ...common }, sessionId);
      };
      /** @param {string} expression @param {{ count?: number, button?: "left" | "right", control?: boolean }} [options] */
      const click = async (expression, { count = 1, button = "left", control = false } = {}) => {
        const at = await evaluate(pointOn(expression));
        if (at.error) throw new Error(`cannot click ${expression}: ${at.error}`);
        for (let clickCount = 1; clickCount <= count; clickCount++)
          for (const type of ["mousePressed", "mouseReleased"]) {
            const buttons = type === "mousePressed" ? (button === "left" ? 1 : 2) : 0;
            const modifiers = control ? 2 : 0;
            await send("Input.dispatchMouseEvent", { type, x: at.x, y: at.y, button, buttons, clickCount, modifiers }, sessionId);
          }
      };
      await checkInput(evaluate, click, press);
      return {
        /** @param {string} method @param {object} [params] */
        send: (method, params) => send(method, params, sessionId),
        /** The value of `expression` (awaited when a promise). */
        evaluate,
        /** A key pressed and let go: a character of a US keyboard or Enter, Tab, Backspace, Escape; with Control held on `control`, Shift on `shift`. */
        press,
        /** @param {string} text typed key by key into whatever has the focus */
        type: (text) => typeText(press, text),
        /**
         * A click (`count` 2: a double-click; `button` "right" for the context menu; with Control held on `control`) on the element `expression`
         * answers, at a point in sight where nothing covers it; an error names
         * what stands in the way instead of a click that lands elsewhere.
         */
        click,
      };
    },
    async stop() {
      const exited = new Promise((resolve) => child.once("exit", resolve));
      process.kill(-(child.pid ?? 0), "SIGKILL");
      await exited;
      start.removeProfile();
    },
  };
}
