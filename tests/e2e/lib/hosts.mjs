// The Hosts view, driven the way a person does, and seeding through commands.

/** Shows the Hosts view anew, so it reloads the saved hosts and keys. */
export async function showHosts(page) {
  await page.click("button[title=Home]");
  await page.click(".left-nav .nav-entry >> text=Keychain");
  await page.click("button[title=Home]");
  await page.waitForSelector(".home-search input");
}

/** The card of the host with that name (cards show the name as their title). */
export function card(page, name) {
  return page.locator(".host-card", { has: page.locator(".host-title", { hasText: new RegExp(`^${escape(name)}$`) }) });
}

const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** Opens a card's menu and picks "Edit" or "Delete". */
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

/** Saves the open editor and waits for it to close; answers the error it shows instead, if any. */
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

/** Creates a host through the editor. */
export async function createHost(page, fields) {
  await showHosts(page);
  await page.click(".home-toolbar button.primary");
  await page.locator(".host-editor h3", { hasText: "New host" }).waitFor();
  await fillEditor(page, fields);
  const error = await saveEditor(page);
  if (error !== null) throw new Error(`saving the host failed: ${error}`);
}

/** A saved host through the command, as a test's setup. */
export function seedHost(world, { name, sshd, auth = { type: "password" }, password = null, ...rest }) {
  return world.call("vault_save_host", {
    entry: { id: "", name, host: "127.0.0.1", port: sshd.port, username: sshd.user, auth, ...rest },
    password,
  });
}

/**
 * A new ed25519 key in the app's key store, encrypted with the passphrase,
 * and authorized for the sshd instance; answers the key entry.
 * (An imported key is stored decrypted, so only a generated one keeps a passphrase.)
 */
export async function generateKey(world, sshd, name, passphrase) {
  const key = await world.call("keys_generate", { name, kind: "ed25519", rsaBits: null, passphrase });
  sshd.authorize(key.publicKeyOpenssh);
  return key;
}

export function saveSnippet(world, name, command) {
  return world.call("snippet_save", { snippet: { id: "", name, command } });
}

/** Opens the advanced quick connect (when hidden) and fills it. */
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
