// @vitest-environment jsdom
// The output filter on its own, over a table of texts and splits, and against
// the terminal widget itself: what it passes never makes a cell of more than
// a few zero-width characters, whatever the widget's parser is in the middle of.
import { Terminal } from "@xterm/xterm";
import { describe, expect, it } from "vitest";
import { isZeroWidth, maxMarksPerCell, OutputFilter, sliceBudget } from "./outputFilter";

const acute = "\u0301";
const zwsp = "\u200b";
const screen = { cols: 80, rows: 24 };

/** The filter's output for texts pushed one after another, and the slices. */
function run(texts: string[], budget?: number) {
  const f = new OutputFilter(() => screen, budget);
  const slices = texts.flatMap((t) => f.push(t));
  return { out: slices.join(""), slices };
}

describe("output filter", () => {
  const marks = (n: number, m = acute) => m.repeat(n);
  it.each([
    {
      name: "plain text passes as it is",
      texts: ["hello\r\n", "\x1b[31mred\x1b[0m"],
      out: "hello\r\n\x1b[31mred\x1b[0m",
    },
    { name: "a letter keeps its first marks", texts: ["e" + marks(40)], out: "e" + marks(8) },
    {
      name: "marks split over texts count on",
      texts: ["e" + marks(3), marks(10), marks(2) + "x" + marks(9)],
      out: "e" + marks(8) + "x" + marks(8),
    },
    { name: "zero-width spaces count as marks", texts: ["x" + marks(20, zwsp)], out: "x" + marks(8, zwsp) },
    {
      name: "zero-width with nothing before them still end",
      texts: ["\r\n" + marks(30, zwsp)],
      out: "\r\n" + marks(8, zwsp),
    },
    {
      name: "a character with width starts a new cell",
      texts: ["a" + marks(8) + "b" + marks(8)],
      out: "a" + marks(8) + "b" + marks(8),
    },
    { name: "a wide character counts as a base", texts: ["中" + marks(9)], out: "中" + marks(8) },
    {
      name: "an emoji outside the first plane counts as a base",
      texts: ["😀" + marks(9, "\ufe0f")],
      out: "😀" + marks(8, "\ufe0f"),
    },
    {
      name: "zero-width outside the first plane count",
      texts: ["a" + marks(9, "\u{e0100}")],
      out: "a" + marks(8, "\u{e0100}"),
    },
    {
      name: "a sequence between marks does not start a cell",
      texts: ["a" + marks(5) + "\x1b[31m" + marks(5)],
      out: "a" + marks(5) + "\x1b[31m" + marks(3),
    },
    {
      name: "a sequence the widget ignores neither",
      texts: ["a" + marks(8) + "\x1b[1<1m" + marks(4)],
      out: "a" + marks(8) + "\x1b[1<1m",
    },
    { name: "DEL neither", texts: ["a" + marks(8) + "\x7f" + marks(4)], out: "a" + marks(8) + "\x7f" },
    {
      name: "nor a character that ends a string unprinted",
      texts: ["a" + marks(8) + "\x1b_zé" + marks(4)],
      out: "a" + marks(8) + "\x1b_zé",
    },
    {
      name: "marks inside a title are not cells",
      texts: ["\x1b]0;t" + marks(30) + "\x07ok"],
      out: "\x1b]0;t" + marks(30) + "\x07ok",
    },
    { name: "a scroll count is held to the rows", texts: ["\x1b[99999999S"], out: "\x1b[24S" },
    {
      name: "so are inserted and deleted lines",
      texts: ["\x1b[500L\x1b[500M\x1b[30T"],
      out: "\x1b[24L\x1b[24M\x1b[24T",
    },
    { name: "a repeat to the columns", texts: ["x\x1b[1000000b"], out: "x\x1b[80b" },
    { name: "tabs too", texts: ["\x1b[99I\x1b[99Z"], out: "\x1b[80I\x1b[80Z" },
    { name: "8-bit introducer", texts: ["\x9b99S"], out: "\x1b[24S" },
    {
      name: "counts within the screen pass as they are",
      texts: ["\x1b[3S\x1b[;5b\x1b[24L"],
      out: "\x1b[3S\x1b[;5b\x1b[24L",
    },
    { name: "only the first parameter counts", texts: ["\x1b[99;2S"], out: "\x1b[24S" },
    { name: "a sequence with a private marker is not a count", texts: ["\x1b[?1;2;999S"], out: "\x1b[?1;2;999S" },
    { name: "a sequence split over texts", texts: ["ab\x1b", "[9", "999", "9S", "cd"], out: "ab\x1b[24Scd" },
    { name: "controls inside a sequence keep their place", texts: ["\x1b[99\n99S"], out: "\n\x1b[24S" },
    { name: "a sequence cut off by another", texts: ["\x1b[99\x1b[5S"], out: "\x1b[99\x1b[5S" },
    { name: "an over-long sequence is dropped", texts: ["a\x1b[" + "1;".repeat(200), "1\r\nm", "ok"], out: "a\r\nok" },
    {
      name: "an ESC at the end waits for what follows",
      texts: ["x\x1b", "(B", "y\x1b", "[2J"],
      out: "x\x1b(By\x1b[2J",
    },
    { name: "an aborted sequence passes as it came", texts: ["\x1b[12\x18z"], out: "\x1b[12\x18z" },
  ])("$name", ({ texts, out }) => {
    expect(run(texts).out).toBe(out);
  });

  it("cuts text into slices of bounded work, in order, never inside a held sequence", () => {
    const text = ("word ".repeat(40) + "\r\n").repeat(200) + "\x1b[31m" + "\x1b[10S".repeat(40);
    const { out, slices } = run([text], 2000);
    expect(out).toBe(text);
    expect(slices.length).toBeGreaterThan(10);
    const openSequence = new RegExp(String.raw`\x1b(\[\d*)?$`);
    for (const s of slices) expect(openSequence.test(s)).toBe(false);
    // Plain text fills a slice with a few thousand characters, a costly sequence with a few.
    expect(Math.max(...slices.map((s) => s.length))).toBeLessThan(2000);
    expect(run(["x".repeat(100000)]).slices.length).toBeLessThan(100000 / (sliceBudget / 4));
  });
});

/** Writes the texts into a real widget and answers it. */
async function widgetAfter(texts: string[], cols = 40, rows = 10): Promise<Terminal> {
  const term = new Terminal({ cols, rows, scrollback: 0 });
  for (const t of texts) await new Promise<void>((resolve) => term.write(t, resolve));
  return term;
}

/** The most code points any cell of the widget's screen holds. */
function longestCell(term: Terminal): number {
  const buffer = term.buffer.active;
  let most = 0;
  for (let y = 0; y < buffer.length; y++) {
    const line = buffer.getLine(y)!;
    for (let x = 0; x < line.length; x++) most = Math.max(most, [...(line.getCell(x)?.getChars() ?? "")].length);
  }
  return most;
}

/** A small seeded generator, so a failing mix can be run again. */
function random(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

// Hundreds of thousands of characters through the widget: slow beside the
// other suites on a busy machine, so their bounds only stop a hang.
describe("output filter against the widget", () => {
  // Pieces a hostile server may mix: bases, marks the widget joins, and every
  // way in and out of its parser's states.
  const pieces = [
    "a",
    "中",
    "😀",
    acute,
    acute.repeat(9),
    zwsp,
    "\u{e0100}",
    "\u1160",
    "\r\n",
    "\x7f",
    "\x1b",
    "[",
    "]",
    "P",
    "_",
    "X",
    "^",
    "1",
    ";",
    "<",
    "?",
    " ",
    "m",
    "S",
    "b",
    "L",
    "#",
    "8",
    "\x07",
    "\x18",
    "\x1a",
    "\x9b",
    "\x9c",
    "\x9d",
    "\x90",
    "é",
    "\\",
    "q",
    "$",
    "\x1b[31m",
    "\x1b[1<1m",
    "\x1b]0;t",
    "\x1bP1$q",
    "\x1b_x",
  ];

  it("passes nothing that makes a cell of more than the kept marks, however the output is mixed and split", async () => {
    for (let seed = 1; seed <= 40; seed++) {
      const next = random(seed);
      const text = Array.from({ length: 400 }, () => pieces[Math.floor(next() * pieces.length)]).join("");
      const filter = new OutputFilter(() => ({ cols: 40, rows: 10 }), 200);
      const texts: string[] = [];
      for (let at = 0; at < text.length;) {
        const n = 1 + Math.floor(next() * 30);
        texts.push(...filter.push(text.slice(at, at + n)));
        at += n;
      }
      const term = await widgetAfter(texts);
      expect(longestCell(term), `seed ${seed}`).toBeLessThanOrEqual(1 + maxMarksPerCell);
      term.dispose();
    }
  }, 60_000);

  it("counts every character the widget joins to the cell before it", async () => {
    // One line per code point: "a" and the code point; joined, cell 0 holds both.
    const joined: number[] = [];
    const codes: number[] = [];
    for (let c = 0xa0; c < 0x30000; c++) if (c < 0xd800 || c >= 0xe000) codes.push(c);
    for (let c = 0xe0000; c < 0xe0200; c++) codes.push(c);
    const rows = 1000;
    const term = new Terminal({ cols: 8, rows, scrollback: 0 });
    for (let at = 0; at < codes.length; at += rows - 1) {
      const batch = codes.slice(at, at + rows - 1);
      await new Promise<void>((resolve) =>
        term.write("\x1b[H\x1b[2J" + batch.map((c) => "a" + String.fromCodePoint(c)).join("\r\n"), resolve),
      );
      batch.forEach((c, y) => {
        if ([...(term.buffer.active.getLine(y)?.getCell(0)?.getChars() ?? "")].length === 2) joined.push(c);
      });
    }
    term.dispose();
    expect(joined.length).toBeGreaterThan(500);
    expect(joined.filter((c) => !isZeroWidth(c)).map((c) => c.toString(16))).toEqual([]);
  }, 60_000);
});
