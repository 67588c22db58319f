// Helpers that drive the page the way a person does, and read what it shows.

/** @typedef {import("playwright-core").Page} Page */
/** @typedef {{ url: string, port: number, token: string }} AppAddress */
/**
 * One message of the bridge, as a test's own connection reads it.
 * @typedef {{ window?: string, id?: number, stream?: number, ok?: unknown, err?: string, event?: string, payload?: unknown }} BridgeMessage
 */

/**
 * The text of a failure, as a test shows it.
 * @param {unknown} e
 */
export function errorMessage(e) {
  return e instanceof Error ? e.message : String(e);
}

/**
 * Opens the page and waits for the home view.
 * @param {Page} page
 * @param {AppAddress} app
 */
export async function openPage(page, app) {
  await page.goto(app.url);
  await page.waitForSelector(".home-search input");
}

/**
 * Calls a command (test-only ones included) over a connection of its own,
 * from the page's origin, as a second window would. The caller declares the
 * answer's shape where it keeps it. A stream's bytes are not read: a
 * listing's answer is its count and the prefix of its paths.
 * @param {Page} page
 * @param {AppAddress} app
 * @param {string} cmd
 * @param {Record<string, unknown>} [args]
 * @returns {Promise<unknown>}
 */
export async function appCall(page, app, cmd, args = {}) {
  /** @type {{ ok?: unknown, err?: string }} */
  const answer = await page.evaluate(
    ({ url, cmd, args }) =>
      new Promise((resolve) => {
        /** @type {(text: string) => unknown} */
        const parse = JSON.parse;
        const ws = new WebSocket(url);
        ws.onmessage = (e) => {
          if (typeof e.data !== "string") return;
          /** @type {BridgeMessage | BridgeMessage[]} */
          const data = parse(e.data);
          for (const m of [data].flat()) {
            if (m.window !== undefined) ws.send(JSON.stringify({ id: 1, cmd, args }));
            else if (m.id === 1 && m.stream === undefined) {
              ws.close();
              resolve("err" in m ? { err: String(m.err) } : { ok: m.ok });
            }
          }
        };
        ws.onerror = () => resolve({ err: "test connection failed" });
      }),
    { url: `ws://127.0.0.1:${app.port}/__bridge?token=${encodeURIComponent(app.token)}`, cmd, args },
  );
  if (answer.err !== undefined) throw new Error(answer.err);
  return answer.ok;
}

/**
 * Types a target into the find box and submits it.
 * @param {Page} page
 * @param {string} target
 */
export async function quickConnect(page, target) {
  await page.fill(".home-search input", target);
  await page.click(".home-search button[type=submit]");
}

/**
 * The text of the terminal that is shown, row by row.
 * @param {Page} page
 */
export async function screenText(page) {
  return page.evaluate(() => {
    const rows = [...document.querySelectorAll(".pane .xterm-rows")].find(
      (el) => el instanceof HTMLElement && el.offsetParent !== null,
    );
    if (!rows) return "";
    return [...rows.children].map((r) => (r.textContent ?? "").replace(/\u00a0/g, " ").trimEnd()).join("\n");
  });
}

/**
 * Waits until the shown terminal's text satisfies the test (a RegExp or a function).
 * @param {Page} page
 * @param {RegExp | ((text: string) => boolean)} test
 * @param {number} [timeoutMs]
 */
export async function waitForScreen(page, test, timeoutMs = 10000) {
  const ok = typeof test === "function" ? test : (/** @type {string} */ text) => test.test(text);
  const deadline = Date.now() + timeoutMs;
  let text = "";
  while (Date.now() < deadline) {
    text = await screenText(page);
    if (ok(text)) return text;
    await page.waitForTimeout(50);
  }
  throw new Error(`terminal never showed ${String(test)}; it shows:\n${text}`);
}

/**
 * Waits for the shell's prompt (a last line ending in "$"), so that what is
 * typed next starts where the screen will show it.
 * @param {Page} page
 * @param {number} [timeoutMs]
 */
export const waitForPrompt = (page, timeoutMs = 10000) =>
  waitForScreen(page, (text) => /\$$/.test(text.trimEnd()), timeoutMs);

/**
 * Types a command line into the focused terminal.
 * @param {Page} page
 * @param {string} line
 */
export async function runCommand(page, line) {
  // Keys go wherever the focus is, and a terminal shown after a switch of tabs takes it a frame later.
  await page.waitForFunction(
    () => {
      const focused = document.activeElement;
      const pane = focused?.classList.contains("xterm-helper-textarea") ? focused.closest(".pane") : null;
      return pane?.checkVisibility() ?? false;
    },
    null,
    { timeout: 15000 },
  );
  await page.keyboard.type(line);
  await page.keyboard.press("Enter");
}

/**
 * Waits until the shown terminal's shell runs a command: its prompt first, then
 * `echo MARK` and the mark's line. Typed before the prompt, the line would not
 * start where the screen shows it, and the command history would rightly leave it out.
 * @param {Page} page
 * @param {string} mark
 */
export async function waitForShell(page, mark) {
  await waitForPrompt(page, 15000);
  await runCommand(page, `echo ${mark}`);
  await waitForScreen(page, new RegExp(`^${mark}$`, "m"), 15000);
}

/**
 * The id of the session whose tab is selected (tabs carry it for drag and drop).
 * @param {Page} page
 */
export async function selectedSessionId(page) {
  return Number(await page.getAttribute(".session-tab.selected", "data-drop-tab"));
}

/**
 * Accepts the shown host-key prompt and returns what it showed.
 * @param {Page} page
 * @param {boolean} accept
 */
export async function answerHostKey(page, accept) {
  const modal = page.locator(".hostkey-modal");
  await modal.waitFor();
  const shown = {
    heading: await modal.locator("h3").textContent(),
    fingerprint: ((await modal.locator(".hostkey-details dd").nth(2).textContent()) ?? "").trim(),
  };
  await modal
    .locator(".modal-buttons button")
    .nth(accept ? 0 : 1)
    .click();
  return shown;
}

/**
 * Starts a command from a connection of its own without waiting for it; the
 * connection also records the host-key prompts every window receives.
 * Returns a handle whose `prompts()` lists them and `result()` waits for the answer.
 * @param {Page} page
 * @param {AppAddress} app
 * @param {string} cmd
 * @param {Record<string, unknown>} [args]
 */
export async function startBackgroundCall(page, app, cmd, args = {}) {
  const n = await page.evaluate(
    ({ url, cmd, args }) => {
      /** @type {(text: string) => unknown} */
      const parse = JSON.parse;
      const calls = (window.__e2eCalls ??= []);
      /** @type {{ prompts: unknown[], done: boolean, ok: unknown, err: string | undefined }} */
      const call = { prompts: [], done: false, ok: undefined, err: undefined };
      calls.push(call);
      const ws = new WebSocket(url);
      ws.onmessage = (e) => {
        /** @type {BridgeMessage | BridgeMessage[]} */
        const data = parse(String(e.data));
        for (const m of [data].flat()) {
          if (m.window !== undefined) {
            ws.send(JSON.stringify({ listen: "host-key-prompt" }));
            ws.send(JSON.stringify({ id: 1, cmd, args }));
          } else if (m.event === "host-key-prompt") {
            call.prompts.push(m.payload);
          } else if (m.id === 1) {
            Object.assign(call, { done: true, ok: m.ok, err: m.err });
          }
        }
      };
      return calls.length - 1;
    },
    { url: `ws://127.0.0.1:${app.port}/__bridge?token=${encodeURIComponent(app.token)}`, cmd, args },
  );
  const state = async () => {
    const s = await page.evaluate((i) => window.__e2eCalls?.[i], n);
    if (!s) throw new Error(`background call ${n} is gone`);
    return s;
  };
  return {
    async prompts() {
      return (await state()).prompts;
    },
    /** @param {number} [timeoutMs] */
    async result(timeoutMs = 15000) {
      const deadline = Date.now() + timeoutMs;
      while (Date.now() < deadline) {
        const s = await state();
        if (s.done) {
          if (s.err !== undefined) throw new Error(s.err);
          return s.ok;
        }
        await page.waitForTimeout(50);
      }
      throw new Error(`${cmd} did not answer in time`);
    },
  };
}

/**
 * Polls until fn resolves truthy.
 * @template T
 * @param {Page} page
 * @param {() => Promise<T>} fn
 * @param {string} what
 * @param {number} [timeoutMs]
 * @returns {Promise<T>}
 */
export async function eventually(page, fn, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const v = await fn();
    if (v) return v;
    await page.waitForTimeout(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}
