// Terminal output in volume through the real page: what arrives is exact, and
// a key typed during a flood takes effect at once, because the page
// acknowledges output only as its view processes it and the app sends no
// more than a small budget ahead of that.
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { connectTerminal, startWorld } from "../lib/fixture.mjs";
import { eventually, runCommand, selectedSessionId, waitForScreen } from "../lib/page.mjs";
import { installTap } from "../lib/tap.mjs";

const prompt = "prompt-back> ";
const size = 64 * 1024 * 1024;

describe("terminal flood", () => {
  /** @type {import("../lib/fixture.mjs").World} */
  let world;
  /** @type {string} */
  let dataName;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-e2e-flood-"));
  const file = path.join(dir, "random.txt");
  // Printable bytes: the view draws them without acting on any of them.
  const bytes = randomBytes(size);
  for (let i = 0; i < size; i++) bytes[i] = 0x20 + (bytes[i] % 95);
  const want = createHash("sha256").update(bytes).digest("hex");
  before(async () => {
    fs.writeFileSync(file, bytes, { mode: 0o644 });
    fs.chmodSync(dir, 0o755);
    world = await startWorld({ initScript: installTap });
    await connectTerminal(world.page, world.sshds[0]);
    dataName = `ssh-data:${await selectedSessionId(world.page)}`;
    // Quoted apart, so the echo of the command line does not hold the prompt.
    await runCommand(world.page, "PS1='prompt''-back> '");
    await waitForScreen(world.page, (text) => text.includes(prompt.trimEnd()));
  });
  after(async () => {
    await world?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test("Ctrl-C during a 64 MiB cat stops the output: the prompt returns behind a bounded tail", async (t) => {
    const { page } = world;
    const received = () => page.evaluate((name) => window.__tap.streams[name]?.received ?? 0, dataName);
    await page.evaluate((p) => (window.__tap.watch = [p]), prompt);
    await runCommand(page, `cat ${file}`);
    await eventually(page, async () => (await received()) > 2 * 1024 * 1024, "the flood in full swing");
    const atPress = await received();
    await page.keyboard.press("Control+C");
    const back = await eventually(
      page,
      () =>
        page.evaluate(
          ({ name, p }) => {
            const tap = window.__tap;
            const pressed = tap.keys["Control+C"]?.at(-1);
            const mark = tap.streams[name]?.marks[p]?.find((m) => pressed && m.arrived > pressed && m.drawn);
            return mark?.drawn && pressed ? { pos: mark.pos, ms: mark.drawn - pressed } : null;
          },
          { name: dataName, p: prompt },
        ),
      "the prompt after Ctrl-C",
      30000,
    );
    // What was on its way when the key was pressed: the page's budget, the
    // channel's window and the server's buffers; a path that queued ahead
    // without bound would hold the rest of the file.
    const tail = back.pos - atPress;
    t.diagnostic(`the prompt was drawn ${back.ms.toFixed(0)} ms and ${tail} bytes after Ctrl-C`);
    assert.ok(tail < 16 * 1024 * 1024, `${tail} bytes came between Ctrl-C and the prompt`);
    assert.ok(back.pos < size, "the cat ran to its end");
    await waitForScreen(page, (text) => text.trimEnd().endsWith(prompt.trimEnd()));
  });

  test("64 MiB of random output arrive exact", async () => {
    const { page } = world;

    await page.evaluate((name) => {
      window.__tap.watch = [];
      window.__tap.keep = true;
      window.__tap.streams[name].chunks = [];
    }, dataName);
    // The marker is written as an escape, so the command's echo does not hold it.
    await runCommand(page, `clear; printf '\\102EGIN>'; cat ${file}; printf '<END\\n'`);
    const got = await eventually(
      page,
      () =>
        page.evaluate(
          async ({ name, size }) => {
            const s = window.__tap.streams[name];
            const kept = s.chunks?.reduce((n, c) => n + c.length, 0) ?? 0;
            if (!s.chunks || kept < size) return null;
            const all = new Uint8Array(kept);
            let at = 0;
            for (const c of s.chunks) {
              all.set(c, at);
              at += c.length;
            }
            const text = new TextDecoder("latin1").decode(all.subarray(0, Math.min(all.length, 65536)));
            const start = text.indexOf("BEGIN>") + 6;
            if (start < 6 || all.length < start + size + 4) return null;
            const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", all.subarray(start, start + size)));
            const after = new TextDecoder().decode(all.subarray(start + size, start + size + 4));
            window.__tap.keep = false;
            s.chunks = null;
            return { digest: Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join(""), after };
          },
          { name: dataName, size },
        ),
      "the whole stream",
      120000,
    );
    assert.equal(got.digest, want);
    assert.equal(got.after, "<END");
  });

  test("no page error and no Content-Security-Policy violation", async () => {
    assert.deepEqual(await world.browser.violations(), []);
    assert.deepEqual(world.browser.pageErrors, []);
  });
});
