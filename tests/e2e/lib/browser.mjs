// Headless Chromium (Debian's) through playwright-core, one fresh profile per
// run, with every Content-Security-Policy violation recorded.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { parseJson } from "./json.mjs";
import { chromiumPath, screenshotDir } from "./paths.mjs";

/** @typedef {import("playwright-core").Page} Page */
/** @typedef {{ cmd: string, args: Record<string, unknown> }} SentCall */

const chromiumFlags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/**
 * Debian's Chromium as every suite and the page benchmarks start it: its
 * binary, its flags and a profile folder, `profileDir` or a fresh one that
 * `removeProfile()` takes away once the browser has ended.
 * @param {string} [profileDir]
 */
export function chromiumStart(profileDir) {
  const dir = profileDir ?? fs.mkdtempSync(path.join(os.tmpdir(), "corvane-e2e-profile-"));
  return {
    executablePath: chromiumPath,
    args: chromiumFlags,
    profileDir: dir,
    removeProfile() {
      if (!profileDir) fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

/** An iPad's user agent: with `hasTouch` the page takes itself for a touch device. */
export const iPadUserAgent =
  "Mozilla/5.0 (iPad; CPU OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Mobile/15E148 Safari/604.1";

/**
 * @param {{ profileDir?: string, viewport?: { width: number, height: number }, initScript?: Function,
 *   userAgent?: string, hasTouch?: boolean }} [options] `userAgent` replaces the browser's own;
 *   `hasTouch` turns touch on (touch events, and touch points the page can count)
 */
export async function openBrowser(options = {}) {
  const start = chromiumStart(options.profileDir);
  const context = await chromium.launchPersistentContext(start.profileDir, {
    executablePath: start.executablePath,
    headless: true,
    args: start.args,
    viewport: options.viewport ?? { width: 1024, height: 720 },
    userAgent: options.userAgent,
    hasTouch: options.hasTouch ?? false,
  });
  /** @type {string[]} */
  const cspViolations = [];
  /** @type {string[]} */
  const pageErrors = [];
  /** @type {SentCall[]} */
  const sentCalls = [];
  /** @type {{ event: string, payload: unknown }[]} */
  const receivedEvents = [];
  /** @type {string[]} */
  const requests = [];
  /** @param {Page} page */
  const watch = (page) => {
    // Every command the page sends over its bridge, as {cmd, args}.
    page.on("websocket", (ws) => {
      // Events in JSON (data events come as binary frames and are left alone).
      ws.on("framereceived", ({ payload }) => {
        if (typeof payload !== "string") return;
        try {
          /** @type {{ event?: unknown, payload?: unknown } | { event?: unknown, payload?: unknown }[]} */
          const data = parseJson(payload);
          for (const m of [data].flat())
            if (typeof m.event === "string") receivedEvents.push({ event: m.event, payload: m.payload });
        } catch {
          // not a message of the bridge
        }
      });
      ws.on("framesent", ({ payload }) => {
        // A session's input goes as binary frames [1][id: 8 bytes LE][bytes]:
        // recorded as the `ssh_write` it stands for, its bytes as a Buffer.
        if (typeof payload !== "string") {
          if (payload[0] === 1 && payload.length >= 9)
            sentCalls.push({
              cmd: "ssh_write",
              args: { sessionId: Number(payload.readBigUInt64LE(1)), data: payload.subarray(9) },
            });
          return;
        }
        try {
          /** @type {Partial<SentCall>} */
          const m = parseJson(String(payload));
          if (typeof m.cmd === "string") sentCalls.push({ cmd: m.cmd, args: m.args ?? {} });
        } catch {
          // not a message of the bridge
        }
      });
    });
    page.on("console", (m) => {
      if (/Content Security Policy|Refused to (load|execute|connect|apply|evaluate)/i.test(m.text()))
        cspViolations.push(m.text());
    });
    page.on("pageerror", (e) => pageErrors.push(e.message));
    page.on("request", (r) => requests.push(r.url()));
  };
  await context.addInitScript(() => {
    const violations = (window.__cspViolations = /** @type {string[]} */ ([]));
    document.addEventListener("securitypolicyviolation", (e) => {
      violations.push(`${e.violatedDirective}: ${e.blockedURI}`);
    });
  });
  if (options.initScript) await context.addInitScript(options.initScript);
  context.on("page", watch);
  const page = context.pages()[0] ?? (await context.newPage());
  watch(page);
  return {
    context,
    page,
    profileDir: start.profileDir,
    /** Every violation seen so far, from the console and from the page's own event. */
    async violations() {
      const inPage = await page.evaluate(() => window.__cspViolations ?? []).catch(() => /** @type {string[]} */ ([]));
      return [...cspViolations, ...inPage];
    },
    pageErrors,
    /** The address of every request the page (and its frames and workers) made, in order. */
    requests,
    /**
     * The commands the page sent with this name, in order.
     * @param {string} cmd
     */
    sent(cmd) {
      return sentCalls.filter((c) => c.cmd === cmd);
    },
    /**
     * The JSON events the page received with this name, in order.
     * @param {string} event
     */
    received(event) {
      return receivedEvents.filter((e) => e.event === event).map((e) => e.payload);
    },
    async close() {
      await context.close();
      start.removeProfile();
    },
  };
}

/**
 * @param {Page} page
 * @param {string} name
 */
export async function screenshot(page, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

/**
 * The font families the browser drew the text inside the element with (one
 * for each font that drew some of its characters), as Chromium reports them.
 * @param {Page} page
 * @param {string} selector
 * @returns {Promise<string[]>}
 */
export async function fontsDrawing(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send("DOM.enable");
    await cdp.send("CSS.enable");
    const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
    const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
    return fonts.map((f) => f.familyName);
  } finally {
    await cdp.detach();
  }
}
