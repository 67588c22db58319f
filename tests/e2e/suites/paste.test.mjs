// Pastes far larger than a session's channel window, through the terminal's
// paste shortcut: into `cat > FILE` byte for byte, into a program that does
// not read them yet (the page holds the rest back and the session stays up),
// and into a session that ends midway (the screen says the paste was cut
// short). The files the shell writes are on this machine: the rig's sshd is.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { connectTerminal, startWorld } from "../lib/fixture.mjs";
import { pasteBytes, pasteLines } from "../lib/pasteText.mjs";
import {
  appCall,
  eventually,
  runCommand,
  screenText,
  selectedSessionId,
  waitForPrompt,
  waitForScreen,
} from "../lib/page.mjs";

/** @param {string | Buffer} bytes */
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

/**
 * A path in this machine's /tmp the shell's user may create.
 * @param {string} name
 */
const tmpFile = (name) => path.join(os.tmpdir(), `corvane-e2e-${name}-${process.pid}-${Date.now()}`);

describe("paste", () => {
  /** @type {import("../lib/fixture.mjs").World} */
  let world;
  /** @type {string[]} */
  const files = [];
  before(async () => {
    world = await startWorld();
    await connectTerminal(world.page, world.sshds[0]);
  });
  after(async () => {
    for (const f of files) fs.rmSync(f, { force: true });
    await world?.stop();
  });

  /**
   * The bytes the page has sent as session `id`'s input so far.
   * @param {number} id
   */
  const sentBytes = (id) =>
    world.browser
      .sent("ssh_write")
      .filter((c) => c.args.sessionId === id)
      .reduce((sum, c) => sum + /** @type {Buffer} */ (c.args.data).length, 0);

  test("10 MB pasted into cat > FILE arrive byte for byte", async () => {
    const { page, app } = world;
    const text = pasteLines(100_000);
    const file = tmpFile("paste");
    files.push(file);
    await appCall(page, app, "test_clipboard", { text });
    await runCommand(page, `clear; cat > ${file}`);
    await eventually(page, () => Promise.resolve(fs.existsSync(file)), "cat's file", 15000);
    await page.keyboard.press("Control+Shift+V");
    await eventually(
      page,
      () => Promise.resolve(fs.statSync(file).size >= text.length),
      "the paste in the file",
      120000,
    );
    await page.keyboard.press("Control+D");
    await waitForPrompt(page, 30000);
    assert.equal(fs.statSync(file).size, text.length);
    assert.equal(sha256(fs.readFileSync(file)), sha256(text));
  });

  test("a paste five times the channel's window into a program that does not read yet waits, and the session holds", async () => {
    const { page, app } = world;
    const id = await selectedSessionId(page);
    const size = 10 * 1024 * 1024;
    const text = pasteBytes(size);
    const go = tmpFile("go");
    files.push(go);
    await appCall(page, app, "test_clipboard", { text });
    await runCommand(
      page,
      `clear; stty -icanon -echo; printf 'held-%s\\n' ready; while [ ! -e ${go} ]; do sleep 0.1; done; head -c ${size} | sha256sum; stty sane`,
    );
    // The paste goes once the terminal no longer reads lines (the line's
    // echo does not hold what it prints).
    await waitForScreen(page, /^held-ready$/m);
    const before = sentBytes(id);
    await page.keyboard.press("Control+Shift+V");
    // What the page sends stops short: the server's window and the
    // application's budget are full, and the rest waits in the page.
    await eventually(page, () => Promise.resolve(sentBytes(id) - before >= 1 << 20), "the first MiB sent", 30000);
    await page.waitForTimeout(3000);
    assert.ok(
      sentBytes(id) - before < size,
      `sent ${sentBytes(id) - before} of ${size} bytes before anything read them`,
    );
    const held = await screenText(page);
    assert.doesNotMatch(held, /connection closed|paste cut short/);
    assert.equal(
      await page.locator(".session-tab.selected .status-closed, .session-tab.selected .status-error").count(),
      0,
    );
    fs.writeFileSync(go, "");
    await waitForScreen(page, new RegExp(`^${sha256(text)}  -$`, "m"), 120000);
    assert.equal(sentBytes(id) - before, size);
    await runCommand(page, "clear; echo still-here");
    await waitForScreen(page, /^still-here$/m);
  });

  test("a paste into a session that ends midway says on the screen that it was cut short", async () => {
    const { page, app } = world;
    await appCall(page, app, "test_clipboard", { text: pasteBytes(10 * 1024 * 1024) });
    await runCommand(page, "clear; stty raw -echo; exec head -c 1000000 > /dev/null");
    await page.keyboard.press("Control+Shift+V");
    const text = await waitForScreen(page, /\[paste cut short: [^\]]+\]/, 60000);
    assert.match(text, /\[paste cut short: session is closed\]/);
    await page.waitForSelector(".session-tab.selected .status-closed");
  });

  test("no page error and no Content-Security-Policy violation", async () => {
    assert.deepEqual(await world.browser.violations(), []);
    assert.deepEqual(world.browser.pageErrors, []);
  });
});
