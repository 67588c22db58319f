// The Hosts view, driven the way a person does, and seeding through commands.
import { answerHostKey, eventually, waitForShell } from "./page.mjs";

/** @typedef {import("./page.mjs").Page} Page */
/** @typedef {{ call: (cmd: string, args?: Record<string, unknown>) => Promise<unknown> }} CallsApp */
/** @typedef {{ id: string, name: string, keyType: string, publicKeyOpenssh: string, hasPassphrase: boolean }} KeyEntry */

/**
 * Shows the Hosts view anew, so it reloads the saved hosts and keys.
 * @param {Page} page
 */
export async function showHosts(page) {
  await page.click("button[title=Home]");
  await page.click(".left-nav .nav-entry >> text=Keychain");
  await page.click("button[title=Home]");
  await page.waitForSelector(".home-search input");
}

/** @param {Page} page */
export const tabCount = (page) => page.locator(".tab-strip .session-tab").count();

/**
 * Clicks a card and waits for its terminal to answer. Trusts a new host key when asked.
 * With `probe` false nothing is typed: a host with an on-connect snippet gets it written
 * a moment after the connection, which would land in the middle of a typed line.
 * @param {Page} page
 * @param {string} name
 * @param {{ trust?: boolean, probe?: boolean }} [options]
 */
export async function connectCard(page, name, { trust = true, probe = true } = {}) {
  await showHosts(page);
  const tabs = await tabCount(page);
  await card(page, name).click();
  if (trust) await answerHostKey(page, true);
  await eventually(page, async () => (await tabCount(page)) > tabs, `a tab for ${name}`, 20000);
  if (!probe) return;
  await waitForShell(page, "card-ready");
}

/**
 * The card of the host with that name (cards show the name as their title).
 * @param {Page} page
 * @param {string} name
 */
export function card(page, name) {
  return page.locator(".host-card", { has: page.locator(".host-title", { hasText: new RegExp(`^${escape(name)}$`) }) });
}

const escape = (/** @type {string} */ s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/**
 * Opens a card's menu and picks "Edit" or "Delete".
 * @param {Page} page
 * @param {string} name
 * @param {"Edit" | "Delete"} action
 */
export async function cardAction(page, name, action) {
  const c = card(page, name);
  await c.hover();
  await c.locator("button[title=Actions]").click();
  await c.locator(".card-menu button", { hasText: action }).click();
}

/**
 * Fills the open host editor. `fields` keys: name, host, port, username,
 * auth ("password" | "key"), password, key (option label), jump, onConnect,
 * onReconnect (option labels).
 * @param {Page} page
 * @param {{ name?: string, host?: string, port?: number | string, username?: string, auth?: "password" | "key",
 *   password?: string, key?: string, jump?: string, onConnect?: string, onReconnect?: string }} fields
 */
export async function fillEditor(page, fields) {
  const m = page.locator(".host-editor");
  const text = { name: "name (optional)", host: "host", port: "port", username: "username" };
  for (const [k, placeholder] of Object.entries(text)) {
    if (fields[k] !== undefined) await m.locator(`input[placeholder="${placeholder}"]`).fill(String(fields[k]));
  }
  if (fields.auth) await m.locator("select[aria-label=authentication]").selectOption(fields.auth);
  if (fields.password !== undefined) await m.locator("input[type=password]").fill(fields.password);
  if (fields.key) await m.locator("select[aria-label=key]").selectOption({ label: fields.key });
  if (fields.jump) await m.locator('select[aria-label="jump host"]').selectOption({ label: fields.jump });
  if (fields.onConnect) await m.locator('select[aria-label="on connect"]').selectOption({ label: fields.onConnect });
  if (fields.onReconnect)
    await m.locator('select[aria-label="on reconnect"]').selectOption({ label: fields.onReconnect });
}

/**
 * Saves the open editor and waits for it to close; answers the error it shows instead, if any.
 * @param {Page} page
 */
export async function saveEditor(page) {
  const m = page.locator(".host-editor");
  await m.locator("button[type=submit]").click();
  const outcome = await Promise.race([
    m.waitFor({ state: "detached" }).then(() => null),
    m
      .locator(".connect-error")
      .waitFor()
      .then(() => m.locator(".connect-error").textContent()),
  ]);
  return outcome;
}

/**
 * Creates a host through the editor.
 * @param {Page} page
 * @param {Parameters<typeof fillEditor>[1]} fields
 */
export async function createHost(page, fields) {
  await showHosts(page);
  await page.click(".home-toolbar button.primary");
  await page.locator(".host-editor h3", { hasText: "New host" }).waitFor();
  await fillEditor(page, fields);
  const error = await saveEditor(page);
  if (error !== null) throw new Error(`saving the host failed: ${error}`);
}

/**
 * A saved host through the command, as a test's setup; answers the saved entry.
 * @param {CallsApp} world
 * @param {{ name: string, sshd: { port: number, user: string }, auth?: { type: "password" } | { type: "key", keyId: string },
 *   password?: string | null, jumpHostId?: string, connectSnippetId?: string, reconnectSnippetId?: string }} host
 * @returns {Promise<{ id: string, name: string }>}
 */
export async function seedHost(world, { name, sshd, auth = { type: "password" }, password = null, ...rest }) {
  /** @type {{ id: string, name: string }} */
  const saved = await world.call("vault_save_host", {
    entry: { id: "", name, host: "127.0.0.1", port: sshd.port, username: sshd.user, auth, ...rest },
    password,
  });
  return saved;
}

/**
 * A new ed25519 key in the app's key store, encrypted with the passphrase,
 * and authorized for the sshd instance; answers the key entry.
 * (An imported key is stored decrypted, so only a generated one keeps a passphrase.)
 * @param {CallsApp} world
 * @param {{ authorize: (publicKeyLine: string) => void }} sshd
 * @param {string} name
 * @param {string} passphrase
 * @returns {Promise<KeyEntry>}
 */
export async function generateKey(world, sshd, name, passphrase) {
  /** @type {KeyEntry} */
  const key = await world.call("keys_generate", { name, kind: "ed25519", rsaBits: null, passphrase });
  sshd.authorize(key.publicKeyOpenssh);
  return key;
}

/**
 * @param {CallsApp} world
 * @param {string} name
 * @param {string} command
 * @returns {Promise<{ id: string, name: string, command: string }>}
 */
export async function saveSnippet(world, name, command) {
  /** @type {{ id: string, name: string, command: string }} */
  const saved = await world.call("snippet_save", { snippet: { id: "", name, command } });
  return saved;
}

/**
 * Opens the advanced quick connect (when hidden) and fills it.
 * @param {Page} page
 * @param {{ host: string, port?: number, username: string, password?: string, keyPath?: string, passphrase?: string }} fields
 */
export async function fillAdvanced(page, { host, port, username, password, keyPath, passphrase }) {
  await showHosts(page);
  if ((await page.locator(".advanced-form").count()) === 0) await page.click("text=Advanced quick connect");
  const f = page.locator(".advanced-form");
  await f.locator('input[placeholder="host"]').fill(host);
  if (port !== undefined) await f.locator('input[placeholder="port"]').fill(String(port));
  await f.locator('input[placeholder="username"]').fill(username);
  const useKey = keyPath !== undefined;
  await f.locator("input[type=checkbox]").setChecked(useKey);
  if (useKey) {
    await f.locator('input[placeholder="~/.ssh/id_ed25519"]').fill(keyPath);
    await f.locator('input[placeholder="passphrase (optional)"]').fill(passphrase ?? "");
  } else if (password !== undefined) {
    await f.locator('input[placeholder="password"]').fill(password);
  }
  return f;
}
