// The side panel, the Settings view and the page's local storage.

/** @typedef {import("./page.mjs").Page} Page */
/** @typedef {import("playwright-core").Locator} Locator */

/** @type {(page: Page) => Locator} */
export const sidePanel = (page) => page.locator("aside.side-panel");
/** @type {(page: Page, title: string) => Locator} */
export const topButton = (page, title) => page.locator(`.top-bar button[title="${title}"]`);
/** @type {(page: Page, title: string) => Locator} */
export const panelTab = (page, title) => page.locator(`.panel-tabs button[title="${title}"]`);

/**
 * One local-storage value of the page (null when absent).
 * @param {Page} page
 * @param {string} key
 * @returns {Promise<string | null>}
 */
export function stored(page, key) {
  return page.evaluate((k) => localStorage.getItem(k), key);
}

/**
 * Whether an element carries a class.
 * @param {Locator} locator
 * @param {string} name
 */
export async function hasClass(locator, name) {
  return locator.evaluate((el, n) => el.classList.contains(n), name);
}

/**
 * Shows the Settings view's "Terminal" page, through the navigation drawer in
 * the compact layout.
 * @param {Page} page
 */
export async function showTerminalSettings(page) {
  if ((await page.locator(".app-body.nav-compact").count()) > 0) await page.click('button[title="Menu"]');
  else if ((await page.locator(".app-body.nav-collapsed").count()) > 0) await page.click("button[title=Home]");
  await page.locator(".left-nav .nav-entry", { hasText: /^Settings$/ }).click();
  await page.locator(".settings-nav button", { hasText: /^Terminal$/ }).click();
  await page.locator(".settings-cards").waitFor();
}

/**
 * Goes back to the terminal of a session tab.
 * @param {Page} page
 * @param {number} id
 */
export async function showSession(page, id) {
  await page.click(`.session-tab[data-drop-tab="${id}"] .tab-title`);
  await page.locator(`.pane[data-session="${id}"]`).waitFor();
}
