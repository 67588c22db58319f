// One app, one browser and the sshd instances a test file needs, started once per file.
import { startApp } from "./app.mjs";
import { openBrowser } from "./browser.mjs";
import { answerHostKey, openPage, quickConnect, runCommand, waitForScreen } from "./page.mjs";
import { startEmptyPasswordSshd } from "./rig.mjs";

/** @param {{ servers?: number, initScript?: Function }} [options] */
export async function startWorld({ servers = 1, initScript } = {}) {
  const sshds = [];
  for (let i = 0; i < servers; i++) sshds.push(await startEmptyPasswordSshd());
  const app = await startApp();
  const browser = await openBrowser({ initScript });
  await openPage(browser.page, app);
  return {
    sshds,
    app,
    browser,
    page: browser.page,
    async stop() {
      await browser.close().catch(() => {});
      await app.stop();
      for (const s of sshds) await s.stop();
    },
  };
}

export const targetOf = (sshd) => `${sshd.user}@127.0.0.1:${sshd.port}`;

/** Quick-connects, trusts the new key and waits for a working shell. */
export async function connectTerminal(page, sshd) {
  await quickConnect(page, targetOf(sshd));
  await answerHostKey(page, true);
  await page.waitForSelector(".session-tab.selected");
  await runCommand(page, "echo e2e-ready");
  await waitForScreen(page, /^e2e-ready$/m, 15000);
}
