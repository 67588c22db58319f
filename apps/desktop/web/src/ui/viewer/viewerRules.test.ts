// The viewer's pure rules: kinds, CSV, the zoom and resize numbers and the
// HTML preview's policy; and how an image's read pieces become its address.
import { describe, expect, it } from "vitest";
import { parseCsv, splitHeadTail } from "./csv";
import { fileKind, imageMediaType } from "./fileKind";
import { doubleClickView, fitView, fitWidthOf, resizedBox, zoomAbout } from "./geometry";
import { loadFile, looksBinary, type FileReads, type LoadHooks } from "./load";
import { previewPolicyTag, withPreviewPolicy } from "./previewPolicy";

describe("fileKind", () => {
  it.each([
    ["README.MD", "markdown"],
    ["notes.markdown", "markdown"],
    ["DATA.CSV", "csv"],
    ["x.HTM", "html"],
    ["page.html", "html"],
    ["doc.pdf", "pdf"],
    ["photo.PNG", "image"],
    ["icon.svg", "image"],
    ["data.json", "text"],
    [".env", "unknown"],
    [".bashrc", "unknown"],
    ["archive.tar.gz", "unknown"],
    ["Makefile", "unknown"],
    ["trailing.", "unknown"],
    ["x.constructor", "unknown"],
  ])("%s is %s", (name, kind) => {
    expect(fileKind(name)).toBe(kind);
  });

  it.each([
    ["a.JPG", "image/jpeg"],
    ["a.ico", "image/x-icon"],
    ["a.svg", "image/svg+xml"],
  ])("%s has the type %s", (name, type) => {
    expect(imageMediaType(name)).toBe(type);
  });
});

describe("looksBinary", () => {
  const withZeroAt = (at: number) => {
    const bytes = new Uint8Array(10000).fill(65);
    bytes[at] = 0;
    return bytes;
  };
  it.each([
    [100, true],
    [8191, true],
    [8192, false],
    [9000, false],
  ])("a zero byte at %i: %s", (at, binary) => {
    expect(looksBinary(withZeroAt(at))).toBe(binary);
  });
});

describe("parseCsv", () => {
  it.each<[string, string, string[][]]>([
    ["a quoted comma and a doubled quote", 'a,"b,c ""q"""\n', [["a", 'b,c "q"']]],
    ["a quoted line feed and carriage return", '"x\r\ny",z', [["x\r\ny", "z"]]],
    [
      "CR LF like LF",
      "a,b\r\nc,d\r\n",
      [
        ["a", "b"],
        ["c", "d"],
      ],
    ],
    ["blank lines dropped", "a\n\n\nb\n", [["a"], ["b"]]],
    ["no row for a final line feed", "a,b\n", [["a", "b"]]],
    ["a last row without a line feed", "a\nb,c", [["a"], ["b", "c"]]],
    ["a quote inside a field", 'ab"c,d"e', [["abc,de"]]],
    [
      "an empty field is kept",
      "a,,b\n,\n",
      [
        ["a", "", "b"],
        ["", ""],
      ],
    ],
    ["short rows stay short", "a,b,c\nd\n", [["a", "b", "c"], ["d"]]],
    ["an open quote runs to the end", 'a,"b\nc', [["a", "b\nc"]]],
    ["nothing", "", []],
  ])("%s", (_what, text, rows) => {
    expect(parseCsv(text)).toEqual(rows);
  });
});

describe("splitHeadTail", () => {
  const csv = (from: number, to: number) =>
    Array.from({ length: to - from + 1 }, (_, i) => `${from + i},v${from + i}\n`).join("");

  it("takes the header and 100 rows from the head, the last 100 whole rows from the tail", () => {
    const parts = splitHeadTail(`id,value\n${csv(1, 150)}`, `7,v97\n${csv(98, 400)}`);
    expect(parts.header).toEqual(["id", "value"]);
    expect(parts.head).toHaveLength(100);
    expect(parts.head[0]).toEqual(["1", "v1"]);
    expect(parts.tail).toHaveLength(100);
    expect(parts.tail[0]).toEqual(["301", "v301"]);
    expect(parts.tail[99]).toEqual(["400", "v400"]);
  });

  it("has no tail rows when the tail holds no line feed", () => {
    expect(splitHeadTail("h\n1\n", "cut-line").tail).toEqual([]);
  });

  it("shows the same rows at both ends of a short file", () => {
    const text = `id,value\n${csv(1, 50)}`;
    const parts = splitHeadTail(text, text);
    expect(parts.head).toHaveLength(50);
    expect(parts.tail).toEqual(parts.head);
  });
});

describe("zoom about a point", () => {
  it.each([
    ["in to 2", { zoom: 1, x: 0, y: 0 }, 2, 2],
    ["out to 0.5", { zoom: 1, x: 10, y: -20 }, 0.5, 0.5],
    ["clamped at 0.2", { zoom: 0.3, x: 0, y: 0 }, 0.01, 0.2],
    ["clamped at 8", { zoom: 6, x: 5, y: 5 }, 100, 8],
  ])("%s", (_what, view, asked, zoom) => {
    const [px, py] = [37, -12];
    const next = zoomAbout(view, asked, px, py);
    expect(next.zoom).toBe(zoom);
    // The image point under (px, py) is still there.
    expect((px - next.x) / next.zoom).toBeCloseTo((px - view.x) / view.zoom);
    expect((py - next.y) / next.zoom).toBeCloseTo((py - view.y) / view.zoom);
  });

  it.each([
    [1.05, 2.5],
    [1.06, 1],
  ])("a double-click at %s ends at %s", (zoom, after) => {
    const next = doubleClickView({ zoom, x: 3, y: 4 }, 20, 30);
    expect(next.zoom).toBe(after);
    if (after === 1) expect(next).toEqual(fitView);
  });

  it("fits the image to the stage, enlarging a small one", () => {
    expect(fitWidthOf(800, 600, 200, 100)).toBe(800);
    expect(fitWidthOf(800, 600, 100, 200)).toBe(300);
    expect(fitWidthOf(800, 600, 0, 0)).toBe(0);
  });
});

describe("the resize handle", () => {
  const start = { width: 600, height: 400 };
  it.each([
    ["grows within the window", 100, 50, { width: 1000, height: 800 }, { width: 700, height: 450 }],
    ["stops at 420 × 280", -500, -500, { width: 1000, height: 800 }, { width: 420, height: 280 }],
    ["stops at 96 % × 94 % of the window", 900, 900, { width: 1000, height: 800 }, { width: 960, height: 752 }],
    [
      "a window smaller than the lower bound wins",
      -500,
      -500,
      { width: 400, height: 250 },
      { width: 384, height: 235 },
    ],
  ])("%s", (_what, dx, dy, win, box) => {
    expect(resizedBox(start, dx, dy, win)).toEqual(box);
  });
});

describe("the HTML preview's policy", () => {
  it.each([
    ["after a doctype", "<!doctype html><p>x", `<!doctype html>${previewPolicyTag}<p>x`],
    [
      "after an upper-case doctype",
      '<!DOCTYPE html SYSTEM "a>b"><p>',
      `<!DOCTYPE html SYSTEM "a>${previewPolicyTag}b"><p>`,
    ],
    ["after blanks and a doctype", "\n  <!DocType html>\n<p>", `\n  <!DocType html>${previewPolicyTag}\n<p>`],
    ["at the start without a doctype", "<html><script>x</script>", `${previewPolicyTag}<html><script>x</script>`],
    ["at the start before blanks", "  <p>x", `${previewPolicyTag}  <p>x`],
    [
      "at the start for a doctype-like comment",
      "<!-- <!doctype html> -->",
      `${previewPolicyTag}<!-- <!doctype html> -->`,
    ],
  ])("%s", (_what, html, out) => {
    expect(withPreviewPolicy(html)).toBe(out);
  });

  it("allows nothing but inline styles and data: images, fonts and media", () => {
    expect(previewPolicyTag).toBe(
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src data:; media-src data:\">",
    );
  });
});

describe("an image's read", () => {
  const entry = {
    name: "p.png",
    path: "/p.png",
    isDir: false,
    isSymlink: false,
    size: 3,
    modified: null,
    permissions: null,
  };

  it("builds its address from the pieces in order, or from their address, and drops them when the read fails after some", async () => {
    // Pieces, or the address the bytes are fetched from.
    const cases: [string, number[][] | string, string | null, object][] = [
      ["whole", [[1, 2], [3]], null, { phase: "blob", url: "blob:image/png:1,2,3" }],
      ["empty", [], null, { phase: "blob", url: "blob:image/png:" }],
      ["failed midway", [[1, 2]], "sftp error: Failure", { phase: "error", error: "sftp error: Failure" }],
      ["fetched", "/__read/a", null, { phase: "blob", url: "blob:image/png:/__read/a" }],
      ["fetched, failed", "/__read/b", "sftp error: Failure", { phase: "error", error: "sftp error: Failure" }],
    ];
    for (const [what, pieces, failure, want] of cases) {
      const added: (number | string)[] = [];
      let dropped = false;
      const reads: FileReads = {
        size: () => Promise.resolve(3),
        head: () => Promise.reject(new Error("the head is read as pieces")),
        headPieces: async (_max, sink) => {
          if (typeof pieces === "string") await sink.fromAddress!(pieces, new AbortController().signal);
          else for (const p of pieces) sink(new Uint8Array(p));
          return failure === null ? { truncated: false } : Promise.reject(new Error(failure));
        },
        tail: () => Promise.reject(new Error("no tail")),
      };
      const hooks: LoadHooks = {
        onSize: () => {},
        makeUrl: () => Promise.reject(new Error("an image's address is made of pieces")),
        piecesUrl: (type) => ({
          add: (piece) => added.push(...piece),
          fromAddress: (url) => Promise.resolve(void added.push(url)),
          finish: () => Promise.resolve(`blob:${type}:${added.join()}`),
          drop: () => (dropped = true),
        }),
      };
      const state = await loadFile({ entry, sessionId: 1 }, reads, hooks);
      expect({ what, state, dropped }).toEqual({ what, state: want, dropped: failure !== null });
    }
  });
});
