// What every page bench starts with: the build from its arguments (which the
// end-to-end suites' helpers read when first imported), `--busy`, a skip that
// names what is missing, one CPU-bound loop per core for `--busy`, and the
// quiet benches' world: a server, the app and a quiet Chromium whose page
// playwright sets up and then lets go of (quiet_chromium.mjs).
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

/** @typedef {Awaited<ReturnType<import("./quiet_chromium.mjs").startQuietChromium>>} QuietChromium */

const args = process.argv.slice(2);
export const busy = args.includes("--busy");
process.env.E2E_BUILD_DIR = path.resolve(args.find((a) => !a.startsWith("--")) ?? "build");
const e2e = new URL("../../tests/e2e/", import.meta.url);

/** @param {string} name one of the end-to-end suites' helper modules, tests/e2e/lib/NAME.mjs */
export const e2eLib = (name) => import(new URL(`lib/${name}.mjs`, e2e));

/**
 * Ends the bench with "LABEL: skipped: why" when playwright, the sshd rig or,
 * with `served`, an app that serves the page is missing.
 * @param {string} label
 * @param {{ served?: boolean }} [options]
 */
export async function skipUnlessReady(label, { served = false } = {}) {
  const { rigScript, appBinary } = await e2eLib("paths");
  const needs = [
    [() => fs.existsSync(new URL("node_modules/playwright-core", e2e)), "playwright-core is not installed"],
    [() => fs.existsSync(rigScript), "the sshd test rig is not there yet"],
    [
      () => !served || spawnSync("node", [new URL("lib/probe.mjs", e2e).pathname], { stdio: "ignore" }).status === 0,
      `${appBinary} does not serve the page yet`,
    ],
  ];
  const unmet = needs.find(([met]) => !met());
  if (!unmet) return;
  console.log(`${label}: skipped: ${unmet[1]}`);
  process.exit(0);
}

/** The first key exchange and cipher of the app's lists, as options of OpenSSH's clients, so that they negotiate what the app does. */
export function likeOurs() {
  const header = fs.readFileSync(new URL("../../corvane-core/src/ssh/client_settings.h", import.meta.url), "utf8");
  const first = (name) => new RegExp(`${name} =\\s*"([^,"]+)`).exec(header)[1];
  return ["-o", `KexAlgorithms=${first("kKeyExchangeAlgorithms")}`, "-c", first("kCiphers")];
}

/** One `sh -c 'while :; do :; done'` per core, ended with the bench however it ends; answers how many. */
export function cpuLoad() {
  const loops = os.cpus().map(() => spawn("sh", ["-c", "while :; do :; done"], { stdio: "ignore" }));
  // Unreferenced, the loops do not keep the bench running once it is done.
  for (const p of loops) p.unref();
  const end = () => loops.forEach((p) => p.kill("SIGKILL"));
  process.on("exit", end);
  for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(130));
  return loops.length;
}

/** @param {number[]} sorted @param {number} p */
export const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];

/**
 * The server `startServer` answers, the app and a quiet Chromium, and `stop()` for all three.
 * @template S
 * @param {() => Promise<S & { stop: () => Promise<void> }>} startServer
 */
export async function startQuietWorld(startServer) {
  const { startApp } = await e2eLib("app");
  // Not imported at the top: it loads the suites' helpers, which take the build when first loaded.
  const { startQuietChromium } = await import("./quiet_chromium.mjs");
  const sshd = await startServer();
  const app = await startApp();
  const browser = await startQuietChromium();
  return {
    sshd,
    app,
    browser,
    async stop() {
      await browser.stop();
      await app.stop();
      await sshd.stop();
    },
  };
}

/**
 * Playwright opens the app's page in the quiet browser with `initScript`
 * installed, `setUp` drives it, and playwright lets go; answers the quiet
 * pipe's session on that page.
 * @param {{ app: { port: number }, browser: QuietChromium }} world
 * @param {{ initScript?: Function, setUp?: (page: import("playwright-core").Page) => Promise<void> }} options
 */
export async function quietPage({ app, browser }, { initScript, setUp }) {
  const { chromium } = await import(new URL("node_modules/playwright-core/index.mjs", e2e));
  const { openPage } = await e2eLib("page");
  const pw = await chromium.connectOverCDP(browser.endpoint);
  try {
    const context = pw.contexts()[0];
    if (initScript) await context.addInitScript(initScript);
    const page = context.pages()[0] ?? (await context.newPage());
    await openPage(page, app);
    await setUp?.(page);
  } finally {
    await pw.close();
  }
  return browser.attach(`http://127.0.0.1:${app.port}/`);
}
