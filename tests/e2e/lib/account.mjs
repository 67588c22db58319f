// The test account server (tests/fixtures/account/server.py) on loopback,
// its test controls, and the Settings view's "Account" page.
import { spawn } from "node:child_process";
import path from "node:path";
import readline from "node:readline";
import { repoRoot } from "./paths.mjs";

/** @typedef {import("./page.mjs").Page} Page */
/** @typedef {{ method: string, target: string, headers: [string, string][], body: string }} LoggedRequest */

const serverScript = path.join(repoRoot, "tests/fixtures/account/server.py");

/** Starts the server on a free port of 127.0.0.1 (plain http). */
export async function startAccountServer() {
  // The system's interpreter: a version manager's shim on PATH is slow to start.
  const child = spawn("/usr/bin/python3", [serverScript], { stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  /** @type {number} */
  const port = await new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    lines.once("line", (line) => resolve(Number(line.trim())));
    child.once("exit", (code) => reject(new Error(`the account server exited (${code}): ${stderr}`)));
  });
  const url = `http://127.0.0.1:${port}`;

  /**
   * @param {string} method
   * @param {string} target
   * @param {unknown} [body]
   * @param {Record<string, string>} [headers]
   * @returns {Promise<unknown>}
   */
  async function request(method, target, body, headers = {}) {
    const res = await fetch(`${url}${target}`, {
      method,
      headers: { "Content-Type": "application/json", ...headers },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = /** @type {unknown} */ (await res.json());
    if (!res.ok) throw new Error(`${method} ${target}: ${res.status} ${JSON.stringify(answer)}`);
    return answer;
  }
  /**
   * @param {string} name
   * @param {unknown} [body]
   */
  const control = (name, body = {}) => request("POST", `/_test/${name}`, body);

  return {
    url,
    reset: () => control("reset"),
    /**
     * A user made on the server's side; answers its id and a bearer token of its own.
     * @param {{ email: string, password: string, emailVerified?: boolean, token?: string }} user
     * @returns {Promise<{ userId: string, token: string }>}
     */
    addUser: async (user) => /** @type {{ userId: string, token: string }} */ (await control("users", user)),
    /**
     * Replaces one of the user's collections.
     * @param {string} token
     * @param {string} name
     * @param {unknown[]} items
     * @param {string} updatedAt
     */
    seedCollection: (token, name, items, updatedAt) => control("collection", { token, name, items, updatedAt }),
    /**
     * @param {string} email
     * @returns {Promise<string>}
     */
    async code(email) {
      const answer = /** @type {{ code: string }} */ (await control("code", { email }));
      return answer.code;
    },
    /** @returns {Promise<LoggedRequest[]>} */
    async log() {
      const answer = /** @type {{ requests: LoggedRequest[] }} */ (await request("GET", "/_test/log"));
      return answer.requests;
    },
    /**
     * The next answer to a request, as given.
     * @param {string} method
     * @param {string} target
     * @param {number} status
     * @param {string} [body]
     */
    inject: (method, target, status, body = "") => control("inject", { method, path: target, status, body }),
    /**
     * @param {string} method
     * @param {string} target
     */
    hold: (method, target) => control("hold", { method, path: target }),
    /**
     * @param {string} method
     * @param {string} target
     */
    release: (method, target) => control("release", { method, path: target }),
    /**
     * Sends a notification as a user's script does, with an API key.
     * @param {string} apiKey
     * @param {{ title: string, body?: string, kind?: string, payload?: string }} note
     * @returns {Promise<{ id: string }>}
     */
    notify: async (apiKey, { title, body = "", kind = "text", payload = "" }) => {
      const auth = { Authorization: `Bearer ${apiKey}` };
      return /** @type {{ id: string }} */ (
        await request("POST", "/api/v1/notify/send", { title, body, kind, payload }, auth)
      );
    },
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await exited;
    },
  };
}

/** @typedef {Awaited<ReturnType<typeof startAccountServer>>} AccountServer */

/**
 * The logged requests to one route (path and query as sent).
 * @param {AccountServer} server
 * @param {string} method
 * @param {string | RegExp} target
 */
export async function requestsTo(server, method, target) {
  const match =
    typeof target === "string"
      ? (/** @type {string} */ t) => t === target
      : (/** @type {string} */ t) => target.test(t);
  return (await server.log()).filter((r) => r.method === method && match(r.target));
}

/**
 * Points the app at the server (which signs it out) and reloads the page, so
 * it reads the account again.
 * @param {{ page: Page, call: (cmd: string, args?: Record<string, unknown>) => Promise<unknown> }} world
 * @param {AccountServer} server
 */
export async function useAccountServer(world, server) {
  await world.call("account_set_server_url", { url: server.url });
  await world.page.reload();
  await world.page.waitForSelector(".home-search input");
}

/**
 * Shows the Settings view, which opens on its "Account" page.
 * @param {Page} page
 */
export async function showAccount(page) {
  if ((await page.locator(".app-body.nav-collapsed").count()) > 0) await page.click("button[title=Home]");
  await page.locator(".left-nav .nav-entry", { hasText: /^Settings$/ }).click();
  await page.locator(".account-page").waitFor();
}

/**
 * Signs in through the account page's form and waits for the signed-in form.
 * @param {Page} page
 * @param {string} email
 * @param {string} password
 */
export async function signInThroughPage(page, email, password) {
  await showAccount(page);
  await page.locator(".account-toggle button", { hasText: /^sign in$/ }).click();
  await page.fill('.account-page input[placeholder="email"]', email);
  await page.fill('.account-page input[placeholder="password"]', password);
  await page.locator(".account-fields button.primary").click();
  await page.locator(".account-page h3", { hasText: email }).waitFor();
}
