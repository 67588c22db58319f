// Exits 0 when the built corvane serves the page in test mode and knows the
// commands the end-to-end tests drive; otherwise prints why and exits 3.
import fs from "node:fs";
import { startApp } from "./app.mjs";
import { openBrowser } from "./browser.mjs";
import { appCall, errorMessage } from "./page.mjs";
import { appBinary } from "./paths.mjs";

const needed = [
  "ssh_connect",
  "ssh_write",
  "ssh_resize",
  "ssh_disconnect",
  "resolve_host_key",
  "test_clipboard",
  "test_emit",
];

/**
 * @param {string} why
 * @returns {never}
 */
function unavailable(why) {
  console.log(why);
  process.exit(3);
}

if (!fs.existsSync(appBinary)) unavailable(`${appBinary} is not built`);
/** @type {Awaited<ReturnType<typeof startApp>>} */
let app;
try {
  app = await startApp();
} catch (e) {
  unavailable(`corvane --serve --test-mode is not available: ${errorMessage(e).split("\n")[0]}`);
}
const browser = await openBrowser();
try {
  await browser.page.goto(app.url);
  for (const cmd of needed) {
    // A known command refuses the empty arguments; an unknown one is "not found".
    const answer = await appCall(browser.page, app, cmd, {}).then(
      () => "",
      (/** @type {unknown} */ e) => errorMessage(e),
    );
    if (answer === `Command ${cmd} not found`) unavailable(`corvane does not have the command ${cmd} yet`);
  }
} finally {
  await browser.close();
  await app.stop();
}
