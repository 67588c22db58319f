// The main views reached from the left navigation, and the widgets they share.

/** @typedef {import("./page.mjs").Page} Page */
/** @typedef {import("playwright-core").Locator} Locator */

const escape = (/** @type {string} */ s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/**
 * Shows a main view by its navigation label; from the terminal, through Home.
 * @param {Page} page
 * @param {string} label
 */
export async function showView(page, label) {
  if ((await page.locator(".app-body.nav-collapsed").count()) > 0) await page.click("button[title=Home]");
  await page
    .locator(".left-nav .nav-entry", { has: page.locator(".nav-label", { hasText: new RegExp(`^${escape(label)}$`) }) })
    .click();
}

/**
 * Shows a main view anew, so that it loads its lists again.
 * @param {Page} page
 * @param {string} label
 */
export async function reshowView(page, label) {
  await showView(page, label === "Hosts" ? "Keychain" : "Hosts");
  await showView(page, label);
}

/**
 * The table rows of a keys-style view, as the texts of their cells.
 * @param {Locator} table
 */
export async function tableRows(table) {
  return table
    .locator("tbody tr")
    .evaluateAll((rows) => rows.map((r) => [...r.querySelectorAll("td")].map((td) => td.textContent ?? "")));
}

/**
 * The row of a card list (snippets, forwards) whose title holds the text.
 * @param {Page} page
 * @param {string} title
 */
export function listRow(page, title) {
  return page.locator(".forward-row", {
    has: page.locator(".row-title", { hasText: new RegExp(`^${escape(title)}`) }),
  });
}
