// The file viewer on a server's files and local ones: every kind it shows,
// what it refuses to run or fetch, its window and its colours.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { promisify } from "node:util";
import { startApp } from "../lib/app.mjs";
import { fontsDrawing, openBrowser } from "../lib/browser.mjs";
import { pdfBytes, pngBytes } from "../lib/fileFixtures.mjs";
import { skipReason } from "../lib/fixture.mjs";
import { seedHost } from "../lib/hosts.mjs";
import { answerHostKey, appCall, eventually, openPage } from "../lib/page.mjs";
import { startSshd } from "../lib/rig.mjs";
import { goTo, newSftpTab, pick, rowAction, rowOf, sftpPane, startBeacon, testUser, writeTree } from "../lib/sftp.mjs";
import { checkLayout } from "../lib/layout.mjs";

const run = promisify(execFile);

const needed = [
  "ssh_connect_sftp_host",
  "sftp_list",
  "sftp_home_dir",
  "sftp_stat",
  "local_list_dir",
  "local_home_dir",
  "local_read_file",
  "vault_save_host",
  "test_opened",
];
const remoteReads = ["sftp_read_file", "sftp_read_tail"];
const textCap = 2097152;

/**
 * Text lines of the given total size.
 * @param {number} size
 */
function textOfSize(size) {
  const line = `${"x".repeat(63)}\n`;
  return line.repeat(Math.ceil(size / line.length)).slice(0, size);
}

/**
 * Text with one zero byte.
 * @param {number} at
 */
function zeroAt(at) {
  const bytes = Buffer.from(textOfSize(10000));
  bytes[at] = 0;
  return bytes;
}

describe("file viewer", () => {
  /** @type {Awaited<ReturnType<typeof testUser>>} */
  let user;
  /** @type {import("../lib/rig.mjs").Sshd} */
  let sshd;
  /** @type {Awaited<ReturnType<typeof startBeacon>>} */
  let beacon;
  /** @type {Awaited<ReturnType<typeof startApp>>} */
  let app;
  /** @type {Awaited<ReturnType<typeof openBrowser>>} */
  let browser;
  /** @type {import("../lib/page.mjs").Page} */
  let page;
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-e2e-home-"));
  let remote = "";
  let skip = "";
  let readsMissing = "";
  /** @type {(cmd: string, args?: Record<string, unknown>) => Promise<unknown>} */
  const call = (cmd, args = {}) => appCall(page, app, cmd, args);
  const remotePane = () => sftpPane(page, "left");
  const localPane = () => sftpPane(page, "right");
  const viewer = () => page.locator(".viewer-modal");
  const body = () => viewer().locator(".viewer-body");

  /**
   * Opens a file of a pane in the viewer (a double-click, or the Tail action).
   * @param {import("playwright-core").Locator} pane
   * @param {string} name
   * @param {boolean} [tail]
   */
  async function view(pane, name, tail = false) {
    if (tail) await rowAction(pane, name, "Tail (first+last 100 rows)");
    else await rowOf(pane, name).dblclick();
    await viewer().waitFor();
    await eventually(
      page,
      async () => (await body().locator(".viewer-pad", { hasText: "loading…" }).count()) === 0,
      "the load",
    );
  }
  async function closeViewer() {
    await page.keyboard.press("Escape");
    await viewer().waitFor({ state: "detached" });
  }

  before(async () => {
    user = await testUser();
    sshd = await startSshd();
    beacon = await startBeacon();
    const b = beacon.url;
    writeTree(home, { ".env": "TOKEN=local-env\n", "notes.txt": "local notes\n" }, null);
    remote = path.join(user.home, `e2e-viewer-${process.pid}`);
    fs.rmSync(remote, { recursive: true, force: true });
    const bigCsv = ["id,payload", ...Array.from({ length: 1000 }, (_, i) => `${i + 1},${"p".repeat(290)}`)].join("\n");
    writeTree(
      remote,
      {
        "README.MD": [
          "# Read me",
          "",
          `<script>fetch("${b}/script")</script>`,
          `<img src="missing.png" onerror="fetch('${b}/onerror')">`,
          '<p style="position:fixed;inset:0;background:red">styled</p>',
          `<form action="${b}/form"><button>send</button></form>`,
          "",
          `![beacon](${b}/markdown.png)`,
          "",
          "[site](https://example.com/docs) and [relative](docs/other.md)",
          "",
        ].join("\n"),
        "page.html": [
          "<!doctype html><html><head>",
          `<link rel="stylesheet" href="${b}/style.css">`,
          `<style>@font-face{font-family:f;src:url(${b}/font.woff)} body{font-family:f}</style>`,
          `<meta http-equiv="refresh" content="1;url=${b}/refresh">`,
          '</head><body><h1 id="t">Frame page</h1>',
          `<script>document.getElementById("t").textContent = "script ran"; fetch("${b}/script");</script>`,
          `<img src="${b}/image.png"><iframe src="${b}/nested"></iframe>`,
          `<a id="l" href="${b}/link">beacon link</a>`,
          "</body></html>",
        ].join("\n"),
        "full.txt": textOfSize(textCap),
        "over.txt": textOfSize(textCap + 1),
        "zero-100.txt": zeroAt(100),
        "zero-9000.txt": zeroAt(9000),
        "data.json": '{"name":"corvane","list":[1,2],"nested":{"ok":true}}',
        "broken.json": '{"name": "corvane",',
        "DATA.CSV": 'name,note\r\n"Smith, J","said ""hi"""\r\n\r\nplain,row\r\n',
        "big.csv": bigCsv,
        "photo.png": pngBytes(300, 200, [40, 120, 200]),
        // About 2 MiB: its bytes reach the page in several pieces.
        "wide.png": pngBytes(1000, 700, [200, 60, 20], 0),
        "big.png": 31457281,
        "doc.pdf": pdfBytes(51),
        "gone.txt": "soon gone\n",
      },
      user,
    );

    app = await startApp({ home });
    browser = await openBrowser();
    page = browser.page;
    await openPage(page, app);
    skip = await skipReason(page, app, needed);
    if (skip) return;
    readsMissing = await skipReason(page, app, remoteReads);
    await seedHost({ call }, { name: "rig", sshd, password: sshd.password });
    await newSftpTab(page);
    await pick(remotePane(), "rig");
    await answerHostKey(page, true);
    await remotePane().locator(".path-bar").waitFor();
    await goTo(remotePane(), remote, [
      "README.MD",
      "page.html",
      "full.txt",
      "over.txt",
      "zero-100.txt",
      "zero-9000.txt",
      "data.json",
      "broken.json",
      "DATA.CSV",
      "big.csv",
      "photo.png",
      "wide.png",
      "big.png",
      "doc.pdf",
      "gone.txt",
    ]);
  });
  after(async () => {
    await browser?.close().catch(() => {});
    await app?.stop();
    await sshd?.stop();
    await beacon?.close();
    fs.rmSync(home, { recursive: true, force: true });
    if (remote) fs.rmSync(remote, { recursive: true, force: true });
  });

  test("a local dot-file is text; the window closes on Escape, maximizes, resizes to its bounds", async (t) => {
    if (skip) return t.skip(skip);
    await localPane().locator(".pane-header").waitFor();
    await paneShowsHidden(localPane());
    await view(localPane(), ".env");
    assert.equal(await body().locator(".viewer-text").textContent(), "TOKEN=local-env\n");
    const defaultBox = await viewer().boundingBox();
    assert.deepEqual([defaultBox?.width, Math.round(defaultBox?.height ?? 0)], [920, 634]);

    const maximize = viewer().locator(".viewer-maximize");
    assert.equal(await maximize.getAttribute("title"), "Maximize");
    assert.equal(await viewer().locator(".viewer-close").textContent(), "✕");
    /** The families that fontconfig says have the character. */
    const fontsWith = async (/** @type {number} */ code) =>
      (await run("fc-list", [`:charset=${code.toString(16)}`, "family"])).stdout.split(/[\n,]/).filter(Boolean);
    /** The button reads the glyph, drawn by a font that has it (not a box for a missing character). */
    const drawn = async (/** @type {string} */ glyph) => {
      assert.equal(await maximize.textContent(), glyph);
      const fonts = await fontsDrawing(page, ".viewer-maximize");
      const having = await fontsWith(/** @type {number} */ (glyph.codePointAt(0)));
      assert.ok(fonts.length > 0 && fonts.every((f) => having.includes(f)), `${glyph} drawn with ${fonts.join()}`);
    };
    await drawn("⛶");
    await maximize.click();
    assert.match((await viewer().getAttribute("class")) ?? "", /\bmaximized\b/);
    assert.equal(await maximize.getAttribute("title"), "Restore");
    await drawn("❐");
    assert.equal(await viewer().locator(".viewer-resize-handle").count(), 0);
    await maximize.click();
    assert.equal(await maximize.getAttribute("title"), "Maximize");

    const handle = await viewer().locator(".viewer-resize-handle").boundingBox();
    assert.ok(handle);
    await page.mouse.move(handle.x + 9, handle.y + 9);
    await page.mouse.down();
    await page.mouse.move(handle.x - 900, handle.y - 900, { steps: 5 });
    await page.mouse.up();
    const small = await viewer().boundingBox();
    assert.deepEqual([small?.width, small?.height], [420, 280]);
    await closeViewer();

    await view(localPane(), ".env");
    const again = await viewer().boundingBox();
    assert.deepEqual([again?.width, Math.round(again?.height ?? 0)], [920, 634]);
    await closeViewer();
  });

  test("Markdown shows without script, handlers, styles or forms, loads nothing remote, opens only absolute links", async (t) => {
    if (skip || readsMissing) return t.skip(skip || readsMissing);
    await view(remotePane(), "README.MD");
    const md = body().locator(".viewer-markdown");
    await md.locator("h1", { hasText: "Read me" }).waitFor();
    for (const selector of ["script", "[onerror]", "[style]", "form"])
      assert.equal(await md.locator(selector).count(), 0, `no ${selector}`);
    await checkLayout(page, "viewer-markdown");
    const url = page.url();
    await md.locator("a", { hasText: "site" }).click();
    await eventually(
      page,
      async () => /** @type {string[]} */ (await call("test_opened")).includes("https://example.com/docs"),
      "the opened link",
    );
    const opened = /** @type {string[]} */ (await call("test_opened")).length;
    await md.locator("a", { hasText: "relative" }).click();
    await page.waitForTimeout(300);
    assert.equal(/** @type {string[]} */ (await call("test_opened")).length, opened);
    assert.equal(page.url(), url);
    assert.equal(beacon.hits(), 0);
    await closeViewer();
  });

  test("an HTML page shows in a frame that runs no script and reaches nothing", async (t) => {
    if (skip || readsMissing) return t.skip(skip || readsMissing);
    await view(remotePane(), "page.html");
    const frame = page.frameLocator(".viewer-html");
    assert.equal(await frame.locator("#t").textContent(), "Frame page");
    await page.waitForTimeout(1500);
    await frame
      .locator("#l")
      .click({ timeout: 2000 })
      .catch(() => {});
    await page.waitForTimeout(500);
    assert.equal(beacon.hits(), 0);
    // Keys pressed in the frame stay its own: the page takes the focus back first.
    await viewer().locator(".viewer-title").click();
    await closeViewer();
  });

  test("text: the 2 MiB cap and its banner, the zero-byte probe, JSON's pretty form", async (t) => {
    if (skip || readsMissing) return t.skip(skip || readsMissing);
    await view(remotePane(), "full.txt");
    assert.equal(await body().locator(".viewer-banner").count(), 0);
    await closeViewer();
    await view(remotePane(), "over.txt");
    assert.equal(await body().locator(".viewer-banner").textContent(), "File truncated to 2.0 M.");
    assert.equal((await body().locator(".viewer-text").textContent())?.length, textCap);
    await closeViewer();

    await view(remotePane(), "zero-100.txt");
    assert.equal(await body().textContent(), "Binary file, preview unavailable.");
    await closeViewer();
    await view(remotePane(), "zero-9000.txt");
    assert.equal(await body().locator(".viewer-text").count(), 1);
    await closeViewer();

    const raw = '{"name":"corvane","list":[1,2],"nested":{"ok":true}}';
    await view(remotePane(), "data.json");
    const toggle = body().locator(".viewer-toolbar button");
    assert.equal(await toggle.textContent(), "Pretty");
    assert.equal(await body().locator(".viewer-text").textContent(), raw);
    await toggle.click();
    assert.equal(await toggle.textContent(), "Raw");
    assert.equal(await body().locator(".viewer-text").textContent(), JSON.stringify(JSON.parse(raw), null, 2));
    await closeViewer();
    await view(remotePane(), "broken.json");
    await body().locator(".viewer-toolbar button").click();
    assert.equal(await body().locator(".viewer-text").textContent(), '{"name": "corvane",');
    await closeViewer();
  });

  test("CSV: the table and its raw form; both ends of a large file", async (t) => {
    if (skip || readsMissing) return t.skip(skip || readsMissing);
    await view(remotePane(), "DATA.CSV");
    assert.equal(await body().locator(".viewer-hint").textContent(), "2 rows × 2 columns");
    const cells = await body()
      .locator("tbody tr")
      .evaluateAll((rows) => rows.map((r) => [...r.children].map((c) => c.textContent)));
    assert.deepEqual(cells, [
      ["Smith, J", 'said "hi"'],
      ["plain", "row"],
    ]);
    await checkLayout(page, "viewer-csv");
    await body().locator(".viewer-toolbar button", { hasText: "Raw" }).click();
    assert.match((await body().locator(".viewer-text").textContent()) ?? "", /^name,note\r\n/);
    await body().locator(".viewer-toolbar button", { hasText: "Table" }).click();
    await body().locator("table.viewer-csv").waitFor();
    await closeViewer();

    await view(remotePane(), "big.csv", true);
    assert.equal(await body().locator(".viewer-hint").textContent(), "large file — first 100 and last 100 rows");
    assert.equal(await body().locator(".viewer-csv-gap td").textContent(), "⋮");
    assert.equal(await body().locator("tbody tr").count(), 201);
    assert.equal(await body().locator("tbody tr").last().locator("td").first().textContent(), "1000");
    await closeViewer();
  });

  test("images: fitted, zoomed by the buttons and the wheel without scrolling; too large ones are not read", async (t) => {
    if (skip || readsMissing) return t.skip(skip || readsMissing);
    await view(remotePane(), "photo.png");
    const zoom = body().locator(".viewer-zoom");
    const stage = body().locator(".viewer-stage");
    await stage.locator("img").waitFor();
    assert.equal(await zoom.textContent(), "100%");
    await checkLayout(page, "viewer-image");
    await body().locator(".viewer-toolbar button", { hasText: "+" }).click();
    assert.equal(await zoom.textContent(), "140%");
    const box = await stage.boundingBox();
    assert.ok(box);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -200);
    await eventually(page, async () => (await zoom.textContent()) !== "140%", "the wheel's zoom");
    assert.deepEqual(
      await page.evaluate(() => [window.scrollY, document.querySelector(".viewer-body")?.scrollTop]),
      [0, 0],
    );
    await body().locator(".viewer-toolbar button", { hasText: "Fit" }).click();
    assert.equal(await zoom.textContent(), "100%");
    await closeViewer();

    // Decoded whole: every piece arrived, in order.
    await view(remotePane(), "wide.png");
    const size = () =>
      stage.locator("img").evaluate((img) => {
        const i = /** @type {HTMLImageElement} */ (img);
        return i.complete ? [i.naturalWidth, i.naturalHeight] : null;
      });
    await eventually(page, async () => (await size()) !== null, "the large image decoded", 20000);
    assert.deepEqual(await size(), [1000, 700]);
    await closeViewer();

    await view(remotePane(), "big.png");
    assert.equal(await body().textContent(), "File is too large to preview (30.0 M). Download it to view.");
    assert.equal(browser.sent("sftp_read_file").filter((c) => String(c.args.path).endsWith("/big.png")).length, 0);
    await closeViewer();
  });

  test("PDF: fetched only when first shown, 50 of 51 pages, drawn again at a new width", async (t) => {
    if (skip || readsMissing) return t.skip(skip || readsMissing);
    const pdfAsset = (/** @type {string} */ u) => /\/assets\/(pdfjs|pdf\.worker)/.test(u);
    assert.deepEqual(browser.requests.filter(pdfAsset), []);
    await view(remotePane(), "doc.pdf");
    const pages = body().locator("canvas.viewer-pdf-page");
    const settled = async (/** @type {number} */ width) =>
      (await body().locator(".viewer-hint", { hasText: "rendering…" }).count()) === 0 &&
      (await pages.count()) === 50 &&
      (await pages.evaluateAll((cs) => cs.map((c) => /** @type {HTMLCanvasElement} */ (c).width))).every(
        (w) => w === width,
      );
    const width = () =>
      body()
        .locator(".viewer-pdf-pages")
        .evaluate((el) => Math.floor(el.clientWidth));
    const before = await width();
    await eventually(page, () => settled(before), "50 pages", 30000);
    assert.equal(await body().locator(".viewer-hint").textContent(), "showing first 50 of 51 pages");
    assert.ok(browser.requests.some(pdfAsset));
    await checkLayout(page, "viewer-pdf");
    await viewer().locator(".viewer-maximize").click();
    const wider = await width();
    assert.ok(wider > before);
    await eventually(page, () => settled(wider), "50 pages at the new width", 30000);
    await closeViewer();
  });

  test("a file removed after the listing shows the back end's text", async (t) => {
    if (skip || readsMissing) return t.skip(skip || readsMissing);
    fs.rmSync(path.join(remote, "gone.txt"));
    await view(remotePane(), "gone.txt");
    assert.match((await body().locator(".connect-error").textContent()) ?? "", /^sftp error: No such file/);
    await closeViewer();
  });

  test("no policy violation for the page's own assets; only the fixtures' remote loads are refused", async (t) => {
    if (skip) return t.skip(skip);
    const own = (await browser.violations()).filter(
      (v) => v.includes(app.url.replace(/\/#.*/, "")) || /eval|wasm/i.test(v),
    );
    assert.deepEqual(own, []);
  });

  test("colours: a stored SFTP theme colours the panel and the viewer; none or an unknown one leaves them light", async (t) => {
    if (skip) return t.skip(skip);
    for (const [stored, expected] of [
      ["dracula", "#282a36"],
      ["", ""],
      ["no-such-theme", ""],
    ]) {
      await page.evaluate((v) => localStorage.setItem("corvane.sftpTheme", v), stored);
      await page.reload();
      // The SFTP tabs of the layout come back first.
      await page.locator(".sftp-row-tabs").waitFor();
      await newSftpTab(page);
      await localPane().locator(".pane-header").waitFor();
      await view(localPane(), "notes.txt");
      const vars = await page.evaluate(() =>
        [".sftp-panel", ".viewer-backdrop"].map((s) => {
          const el = [...document.querySelectorAll(s)].find((e) => e.checkVisibility());
          return el instanceof HTMLElement ? el.style.getPropertyValue("--ftp-bg") : null;
        }),
      );
      assert.deepEqual(vars, [expected, expected], `with "${stored}"`);
      await closeViewer();
    }
  });
});

/**
 * Turns on the pane's hidden files.
 * @param {import("playwright-core").Locator} pane
 */
async function paneShowsHidden(pane) {
  await pane.locator(".pane-actions > button").click();
  await pane.locator(".pane-dropdown .pane-menu-item", { hasText: "Show Hidden Files" }).click();
}
