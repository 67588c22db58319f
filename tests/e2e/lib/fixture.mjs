// One app, one browser and the sshd instances a test file needs, started once per file.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startApp } from "./app.mjs";
import { seedHost } from "./hosts.mjs";
import { parseJson } from "./json.mjs";
import { repoRoot } from "./paths.mjs";
import { openBrowser } from "./browser.mjs";
import { answerHostKey, appCall, errorMessage, openPage, quickConnect, waitForShell } from "./page.mjs";
import { plantTree } from "./remote.mjs";
import { startEmptyPasswordSshd, startSshd } from "./rig.mjs";

/**
 * @param {{ servers?: number, passwordServers?: number, initScript?: Function,
 *   viewport?: { width: number, height: number }, userAgent?: string, hasTouch?: boolean,
 *   prepareData?: (dataDir: string, sshds: import("./rig.mjs").Sshd[]) => void, ownHome?: boolean,
 *   sftpAtHome?: boolean, appHome?: boolean }} [options]
 *   `servers` let a user in without a password (the find box's way);
 *   `passwordServers` take the rig user's password or its client keys, and
 *   with `ownHome` give their sessions a home folder of their own (SFTP's
 *   too with `sftpAtHome`);
 *   `prepareData` writes into the app's data folder before the app starts;
 *   `userAgent` and `hasTouch` go to the browser (see `openBrowser`);
 *   `appHome` gives the app a HOME of its own (see `startApp`).
 */
export async function startWorld({
  servers = 1,
  passwordServers = 0,
  initScript,
  viewport,
  userAgent,
  hasTouch,
  prepareData,
  ownHome = false,
  sftpAtHome = false,
  appHome = false,
} = {}) {
  /** @type {import("./rig.mjs").Sshd[]} */
  const sshds = [];
  for (let i = 0; i < servers; i++) sshds.push(await startEmptyPasswordSshd());
  for (let i = 0; i < passwordServers; i++) sshds.push(await startSshd({ ownHome, sftpAtHome }));
  /** @type {string | undefined} */
  let dataHome;
  if (prepareData) {
    dataHome = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-e2e-data-"));
    const dataDir = path.join(dataHome, "com.corvane.app");
    fs.mkdirSync(dataDir, { mode: 0o700 });
    prepareData(dataDir, sshds);
  }
  const home = appHome ? fs.mkdtempSync(path.join(os.tmpdir(), "corvane-e2e-home-")) : undefined;
  const app = await startApp({ dataHome, home });
  const browser = await openBrowser({ initScript, viewport, userAgent, hasTouch });
  await openPage(browser.page, app);
  return {
    sshds,
    app,
    /** The app's own HOME, with `appHome`. */
    home,
    browser,
    page: browser.page,
    /**
     * Calls a command of the app from a connection of its own.
     * @param {string} cmd
     * @param {Record<string, unknown>} [args]
     */
    call(cmd, args = {}) {
      return appCall(browser.page, app, cmd, args);
    },
    async stop() {
      await browser.close().catch(() => {});
      await app.stop();
      if (dataHome) fs.rmSync(dataHome, { recursive: true, force: true });
      if (home) fs.rmSync(home, { recursive: true, force: true });
      for (const s of sshds) await s.stop();
    },
  };
}

/** @typedef {Awaited<ReturnType<typeof startWorld>>} World */

/**
 * The commands of `names` that the app does not know yet. A known command
 * refuses empty arguments with its own text; an unknown one is "not found".
 * @param {import("./page.mjs").Page} page
 * @param {import("./page.mjs").AppAddress} app
 * @param {string[]} names
 */
export async function missingCommands(page, app, names) {
  /** @type {string[]} */
  const missing = [];
  for (const cmd of names) {
    const answer = await appCall(page, app, cmd, {}).then(
      () => "",
      (/** @type {unknown} */ e) => errorMessage(e),
    );
    if (answer === `Command ${cmd} not found`) missing.push(cmd);
  }
  return missing;
}

/**
 * Why a suite's cases skip while the app lacks any command of `names`; ""
 * when it has them all.
 * @param {import("./page.mjs").Page} page
 * @param {import("./page.mjs").AppAddress} app
 * @param {string[]} names
 */
export async function skipReason(page, app, names) {
  const missing = await missingCommands(page, app, names);
  return missing.length ? `corvane does not have ${missing.join(", ")} yet` : "";
}

/**
 * A world of one password instance whose sessions, SFTP's too, start in a
 * home folder of their own. Unless the app lacks a command of `needed`
 * (then `skip` says which), `tree` (`plantTree`'s entries) is planted in
 * that home, owned by the instance's user, a host `name` is saved for the
 * instance, and the page is loaded again so that the Hosts view shows it
 * (on a touch device too, whose navigation is a drawer).
 * @param {{ needed: string[], name: string, tree: Parameters<typeof plantTree>[1],
 *   initScript?: Function, userAgent?: string, hasTouch?: boolean }} options
 */
export async function startWorldWithHost({ needed, name, tree, ...options }) {
  const world = await startWorld({ servers: 0, passwordServers: 1, ownHome: true, sftpAtHome: true, ...options });
  const [sshd] = world.sshds;
  const skip = await skipReason(world.page, world.app, needed);
  if (!skip) {
    plantTree(sshd.home, tree, sshd.owner);
    await seedHost(world, { name, sshd, password: sshd.password });
    await world.page.reload();
    await world.page.waitForSelector(".home-search input");
  }
  return { world, sshd, skip };
}

/**
 * Starts the app and a browser on a data folder and a browser profile that
 * outlive them: started again with the earlier `port`, the page comes back
 * to the same origin, so to the same local storage.
 * @param {{ dataHome: string, profileDir: string, home?: string, port?: number }} options
 */
export async function launchApp({ dataHome, profileDir, home, port }) {
  const app = await startApp({ dataHome, port, home });
  const browser = await openBrowser({ profileDir });
  const page = browser.page;
  if (port === undefined) await openPage(page, app);
  else {
    // A restored page opens on its terminals, not on the Hosts view.
    await page.goto(app.url);
    await page.waitForSelector(".top-bar");
  }
  return { app, browser, page };
}

/**
 * The commands of `names` that the command list still marks as not built
 * (registered, their bodies not landed yet).
 * @param {string[]} names
 */
export function unbuiltCommands(names) {
  /** @type {{ name: string, built?: boolean }[]} */
  const list = parseJson(fs.readFileSync(path.join(repoRoot, "apps/desktop/commands.json"), "utf8"));
  return names.filter((n) => list.find((c) => c.name === n)?.built === false);
}

/** @param {{ user: string, port: number }} sshd */
export const targetOf = (sshd) => `${sshd.user}@127.0.0.1:${sshd.port}`;

/**
 * Quick-connects, trusts the new key (unless told it is known already) and
 * waits for a working shell in the new tab.
 * @param {import("./page.mjs").Page} page
 * @param {{ user: string, port: number }} sshd
 * @param {{ trust?: boolean }} [options]
 */
export async function connectTerminal(page, sshd, { trust = true } = {}) {
  await quickConnect(page, targetOf(sshd));
  if (trust) await answerHostKey(page, true);
  // The find box is on the Hosts view, where no tab is selected: the selected tab is the new one.
  await page.waitForSelector(".session-tab.selected", { timeout: 20000 });
  await waitForShell(page, "e2e-ready");
}
