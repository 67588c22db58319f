// The terminal view against a real shell: output decoding, resize, clipboard,
// the context-menu reset, session events and the end of the session.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { after, before, describe, test } from "node:test";
import { connectTerminal, startWorld } from "../lib/fixture.mjs";
import { checkLayout } from "../lib/layout.mjs";
import {
  appCall,
  eventually,
  quickConnect,
  runCommand,
  screenText,
  selectedSessionId,
  waitForPrompt,
  waitForScreen,
} from "../lib/page.mjs";

const resetLabel = "重置终端状态（恢复回显/换行）";

/**
 * The last "size: R C" line the shell printed.
 * @param {import("../lib/page.mjs").Page} page
 * @param {string} marker
 */
async function sttySize(page, marker) {
  await runCommand(page, `echo "${marker}: $(stty size)"`);
  const text = await waitForScreen(page, new RegExp(`^${marker}: \\d+ \\d+$`, "m"));
  const [, rows, cols] = new RegExp(`^${marker}: (\\d+) (\\d+)$`, "m").exec(text);
  return { rows: Number(rows), cols: Number(cols) };
}

describe("terminal view", () => {
  /** @type {import("../lib/fixture.mjs").World} */
  let world;
  before(async () => {
    world = await startWorld();
    await connectTerminal(world.page, world.sshds[0]);
  });
  after(async () => {
    await world?.stop();
  });

  test("a character split across two output events shows once", async () => {
    const { page } = world;
    await runCommand(page, "clear; printf '\\303'; sleep 0.3; printf '\\251\\n'");
    const text = await waitForScreen(page, /é/);
    assert.equal(text.split("é").length - 1, 1);
    assert.doesNotMatch(text, /\ufffd/);
  });

  test("shrinking the viewport changes what stty size prints", async () => {
    const { page } = world;
    const before = await sttySize(page, "size-a");
    await page.setViewportSize({ width: 700, height: 480 });
    const after = await eventually(
      page,
      async () => {
        const s = await sttySize(page, `size-${Date.now()}`);
        return s.cols < before.cols && s.rows < before.rows ? s : null;
      },
      "a smaller terminal size",
    );
    assert.ok(after.cols > 20 && after.rows > 5);
    await page.setViewportSize({ width: 1024, height: 720 });
  });

  test("copy a selection into the clipboard and paste from it", async () => {
    const { page, app } = world;
    await runCommand(page, "clear; echo copy-me-42");
    const text = await waitForScreen(page, /^copy-me-42$/m);
    const row = text.split("\n").indexOf("copy-me-42");
    const box = await page.locator(".pane .xterm-rows > div").nth(row).boundingBox();
    await page.mouse.click(box.x + 10, box.y + box.height / 2, { clickCount: 3 });
    await page.keyboard.press("Control+Shift+C");
    const copied = await eventually(
      page,
      async () => {
        /** @type {string | null} */
        const text = await appCall(page, app, "test_clipboard", {});
        return text ?? "";
      },
      "the copied text",
    );
    assert.equal(copied.trim(), "copy-me-42");

    await appCall(page, app, "test_clipboard", { text: "echo pasted-7" });
    await page.keyboard.press("Control+Shift+V");
    await waitForScreen(page, /echo pasted-7$/m); // the paste reaches the shell before the Enter below
    await page.keyboard.press("Enter");
    await waitForScreen(page, /^pasted-7$/m);
  });

  test("a 100 KB paste arrives whole", async () => {
    const { page, app } = world;
    const alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    let big = "";
    for (let i = 0; i < 102400; i++) big += alphabet[(i * 7 + (i >> 5)) % alphabet.length];
    const want = createHash("sha256").update(big).digest("hex");
    await appCall(page, app, "test_clipboard", { text: big });
    await runCommand(page, "clear; stty raw -echo; echo raw-ready; head -c 102400 | sha256sum; stty sane");
    await waitForScreen(page, /raw-ready/);
    await page.keyboard.press("Control+Shift+V");
    const text = await waitForScreen(page, /[0-9a-f]{64}/, 20000);
    assert.equal(/([0-9a-f]{64})/.exec(text)[1], want);
  });

  test("the context-menu reset restores echo after stty -echo", async () => {
    const { page } = world;
    await runCommand(page, "clear; stty -echo");
    await runCommand(page, "echo hidden-1");
    const hidden = await waitForScreen(page, /^hidden-1$/m);
    assert.doesNotMatch(hidden, /echo hidden-1/);

    // Opened low in the window, the menu opens above the pointer.
    const screen = await page.locator(".pane .xterm-screen").boundingBox();
    if (!screen) throw new Error("no terminal");
    await page.mouse.click(screen.x + screen.width - 20, screen.y + screen.height - 10, { button: "right" });
    const item = page.locator(".context-menu button", { hasText: resetLabel });
    assert.equal(await item.textContent(), resetLabel);
    await checkLayout(page, "terminal-menu");
    await item.click();
    assert.equal(await page.locator(".context-menu").count(), 0);

    let n = 0;
    await eventually(
      page,
      async () => {
        n += 1;
        await runCommand(page, `echo shown-${n}`);
        await page.waitForTimeout(200);
        return (await screenText(page)).includes(`echo shown-${n}`);
      },
      "echo to come back",
    );
  });

  test("keys that work the context menu never reach the shell: cat -v sees no ESC, the reset runs whole", async () => {
    const { page } = world;
    const screen = await page.locator(".pane .xterm-screen").boundingBox();
    if (!screen) throw new Error("no terminal");
    const openMenu = async () => {
      await page.mouse.click(screen.x + screen.width / 2, screen.y + screen.height / 2, { button: "right" });
      await page.locator(".context-menu").waitFor();
    };
    await runCommand(page, "clear");
    await waitForPrompt(page);
    await runCommand(page, "cat -v");
    await waitForScreen(page, /\$ cat -v$/m);
    await openMenu();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Escape");
    await page.locator(".context-menu").waitFor({ state: "detached" });
    await page.keyboard.type("x");
    await page.keyboard.press("Enter");
    // The line as the terminal echoes it, then as cat -v prints it.
    const text = await waitForScreen(page, /^x\nx$/m);
    assert.doesNotMatch(text, /\^\[/);
    await page.keyboard.press("Control+C");

    // Escape, then the reset chosen with the keys: the shell gets "stty sane" and nothing before it.
    await runCommand(page, "clear");
    await waitForPrompt(page);
    await openMenu();
    await page.keyboard.press("Escape");
    await openMenu();
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), resetLabel);
    await page.keyboard.press("Enter");
    await page.locator(".context-menu").waitFor({ state: "detached" });
    await runCommand(page, "echo reset-$((6*7))");
    const after = await waitForScreen(page, /^reset-42$/m);
    assert.match(after, /\$ stty sane$/m);
    assert.doesNotMatch(after, /command not found/);
  });

  test("an error event is shown in red and marks the tab", async () => {
    const { page, app } = world;
    const id = await selectedSessionId(page);
    await appCall(page, app, "test_emit", { event: `ssh-event:${id}`, payload: "error:injected failure" });
    await waitForScreen(page, /^\[injected failure\]$/m);
    await page.waitForSelector(".session-tab.selected .status-error");
  });

  test("exit shows the exit code and the closed state", async () => {
    const { page } = world;
    await runCommand(page, "exit");
    // The server may end its output before it sends the exit status: the
    // first closed line can come before the exit line.
    await waitForScreen(
      page,
      (text) => /^\[process exited with 0\]$/m.test(text) && /\[connection closed\]/.test(text),
    );
    await page.waitForSelector(".session-tab.selected .status-closed");
  });

  test("a find text that is not an address shows the hint and opens nothing", async () => {
    const { page } = world;
    const tabs = await page.locator(".session-tab").count();
    await page.click("button[title=Home]");
    await quickConnect(page, "host:");
    assert.equal(await page.textContent(".connect-error"), "Enter a host as [user@]host[:port] to connect.");
    assert.equal(await page.locator(".session-tab").count(), tabs);
  });

  test("no page error and no Content-Security-Policy violation", async () => {
    assert.deepEqual(await world.browser.violations(), []);
    assert.deepEqual(world.browser.pageErrors, []);
  });
});
