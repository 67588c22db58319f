import { describe, expect, it } from "vitest";
import { applyLatches, ctrlChar } from "./latches";
import { completedLines, LineTracker, type LineEvent } from "./lineTracker";
import { createOutputDecoder } from "./outputDecoder";
import { OutputFilter } from "./outputFilter";
import { outputWriter } from "./outputWriter";
import { webglPaysOff } from "./renderer";
import { sessionEventEffect } from "./sessionEvents";
import { dropsWheel } from "./wheel";

const bytes = (s: string) => Array.from(new TextEncoder().encode(s));

describe("ctrlChar", () => {
  it.each([
    ["a", "\x01"],
    ["c", "\x03"],
    ["C", "\x03"],
    ["z", "\x1a"],
    ["Z", "\x1a"],
    ["@", "\x00"],
    [" ", "\x00"],
    ["[", "\x1b"],
    ["\\", "\x1c"],
    ["]", "\x1d"],
    ["^", "\x1e"],
    ["-", "\x1f"],
    ["_", "\x1f"],
    ["/", "\x1f"],
    ["?", "\x7f"],
    ["1", "1"],
    ["é", "é"],
    ["`", "`"],
    ["{", "{"],
  ])("Ctrl+%j sends %j", (typed, sent) => {
    expect(ctrlChar(typed)).toBe(sent);
  });
});

describe("applyLatches", () => {
  it.each([
    { chunk: "c", ctrl: true, alt: false, data: "\x03", clear: true },
    { chunk: "C", ctrl: true, alt: false, data: "\x03", clear: true },
    { chunk: "5", ctrl: true, alt: false, data: "5", clear: true },
    { chunk: "word", ctrl: true, alt: false, data: "word", clear: true },
    { chunk: "b", ctrl: false, alt: true, data: "\x1bb", clear: true },
    { chunk: "\x1b[A", ctrl: false, alt: true, data: "\x1b[A", clear: true },
    { chunk: "😀", ctrl: false, alt: true, data: "\x1b😀", clear: true },
    { chunk: "x", ctrl: false, alt: false, data: "x", clear: false },
    { chunk: "xy", ctrl: false, alt: false, data: "xy", clear: false },
  ])("$chunk with ctrl=$ctrl alt=$alt", ({ chunk, ctrl, alt, data, clear }) => {
    expect(applyLatches(chunk, { ctrl, alt })).toEqual({ data, clear });
  });
});

describe("LineTracker", () => {
  it.each([
    { name: "plain line, trimmed", chunks: ["  ls -l ", "\r"], lines: ["ls -l"] },
    { name: "backspace edits", chunks: ["echo hix", "\x7f", "\x7f", "y", "\r"], lines: ["echo hy"] },
    { name: "BS works like DEL", chunks: ["abc\b\r"], lines: ["ab"] },
    { name: "arrow key adds nothing, the letter ends the skip", chunks: ["ls", "\x1b[A", "x\r"], lines: ["lsx"] },
    { name: "tilde ends a skip", chunks: ["a\x1b[3~b\r"], lines: ["ab"] },
    { name: "skip spans chunks", chunks: ["a\x1b[1;", "5Cb\r"], lines: ["ab"] },
    { name: "Ctrl-C clears the line", chunks: ["rm -rf", "\x03", "ls\r"], lines: ["ls"] },
    { name: "empty and blank lines record nothing", chunks: ["\r", "   \r"], lines: [] },
    { name: "other control characters are ignored", chunks: ["a\tb\x01c\r"], lines: ["abc"] },
    { name: "several lines in one paste", chunks: ["one\rtwo\r"], lines: ["one", "two"] },
    { name: "backspace on an astral character removes it whole", chunks: ["a😀\x7f\r"], lines: ["a"] },
  ])("$name", ({ chunks, lines }) => {
    const t = new LineTracker();
    expect(chunks.flatMap((c) => completedLines(t.feed(c)))).toEqual(lines);
  });

  // s: start, a: abandon, l(text): a line with its untrimmed text
  const show = (events: LineEvent[]) =>
    events.map((e) => (e.kind === "line" ? `l(${e.untrimmed})` : e.kind[0])).join(" ");
  it.each([
    { name: "a line starts with its first character and ends untrimmed", chunks: [" ls ", "\r"], shown: "s l( ls )" },
    { name: "only an empty line starts", chunks: ["a", "b", "\x7fc\r"], shown: "s l(ac)" },
    { name: "erasing the last character abandons", chunks: ["ab\x7f\x7f", "\x7f", "x\r"], shown: "s a s l(x)" },
    { name: "Ctrl-C abandons a started line only", chunks: ["\x03", "ls\x03"], shown: "s a" },
    { name: "a blank line ended by CR is abandoned", chunks: ["  \r", "\r"], shown: "s a" },
    { name: "an escape sequence starts nothing", chunks: ["\x1b[A", "\x1b[B"], shown: "" },
    { name: "lines of a paste each start", chunks: ["one\rtwo\r"], shown: "s l(one) s l(two)" },
  ])("signals: $name", ({ chunks, shown }) => {
    const t = new LineTracker();
    expect(show(chunks.flatMap((c) => t.feed(c)))).toBe(shown);
  });
});

describe("output decoder", () => {
  it.each([
    { name: "two-byte character split", chunks: [[0xc3], [0xa9, 0x0a]], text: "é\n" },
    { name: "four-byte character in three parts", chunks: [[0xf0, 0x9f], [0x98], [0x80]], text: "😀" },
    { name: "ascii passes unchanged", chunks: [bytes("hi\r\n")], text: "hi\r\n" },
    { name: "empty chunk", chunks: [[], bytes("x")], text: "x" },
    { name: "invalid byte becomes U+FFFD", chunks: [[0xff, 0x41]], text: "\ufffdA" },
  ])("$name", ({ chunks, text }) => {
    const decode = createOutputDecoder();
    expect(chunks.map((c) => decode(c)).join("")).toBe(text);
  });

  it("keeps the partial characters of two interleaved sessions apart", () => {
    const one = createOutputDecoder();
    const two = createOutputDecoder();
    const out1: string[] = [];
    const out2: string[] = [];
    out1.push(one([0xc3])); // é, first byte
    out2.push(two([0xe2, 0x82])); // €, two of three bytes
    out1.push(one([0xa9]));
    out2.push(two([0xac]));
    expect(out1.join("")).toBe("é");
    expect(out2.join("")).toBe("€");
  });
});

describe("session events", () => {
  it.each([
    ["closed", "closed", "\r\n\x1b[90m[connection closed]\x1b[0m\r\n"],
    ["eof", "closed", "\r\n\x1b[90m[connection closed]\x1b[0m\r\n"],
    ["error:socket reset", "error", "\r\n\x1b[31m[socket reset]\x1b[0m\r\n"],
    ["error:", "error", "\r\n\x1b[31m[]\x1b[0m\r\n"],
    ["exit:0", undefined, "\r\n\x1b[90m[process exited with 0]\x1b[0m\r\n"],
    ["exit:127", undefined, "\r\n\x1b[90m[process exited with 127]\x1b[0m\r\n"],
    ["something", undefined, undefined],
    [42, undefined, undefined],
  ])("%j", (payload, status, text) => {
    expect(sessionEventEffect(payload)).toEqual({ ...(status && { status }), ...(text && { text }) });
  });
});

describe("wheel in ignore mode", () => {
  it.each([
    ["ignore", "alternate", "none", true],
    ["ignore", "alternate", "vt200", false],
    ["ignore", "normal", "none", false],
    ["arrows", "alternate", "none", false],
  ] as const)("%s, %s screen, mouse %s: dropped %s", (mode, buffer, mouse, dropped) => {
    expect(dropsWheel(mode, buffer, mouse)).toBe(dropped);
  });
});

describe("renderer choice", () => {
  it("draws with WebGL unless the GL is a software rasterizer", () => {
    for (const name of [
      "ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)",
      "llvmpipe (LLVM 15.0.6, 256 bits)",
      "Mesa softpipe",
    ])
      expect(webglPaysOff(name)).toBe(false);
    for (const name of ["ANGLE (Intel, Mesa Intel(R) UHD Graphics 620 (KBL GT2), OpenGL 4.6)", "Apple GPU", null])
      expect(webglPaysOff(name)).toBe(true);
  });
});

describe("output writer", () => {
  /** A widget that parses when told to. */
  function widget() {
    const writes: string[] = [];
    const pending: (() => void)[] = [];
    return {
      writes,
      term: {
        write(text: string, parsed?: () => void) {
          writes.push(text);
          pending.push(parsed ?? (() => {}));
        },
      },
      parseAll: () => pending.splice(0).forEach((f) => f()),
      parseOne: () => pending.shift()?.(),
    };
  }
  const screen = () => ({ cols: 80, rows: 24 });
  const filter = (budget?: number) => new OutputFilter(screen, budget);
  const bytes = (...b: number[]) => new Uint8Array(b);

  it("writes one task's events as one, and settles each once that write is parsed", async () => {
    const w = widget();
    const out = outputWriter(w.term, createOutputDecoder(), filter());
    let settled = 0;
    void out.data(bytes(104, 0xc3)).then(() => settled++);
    void out.data(bytes(0xa9, 105)).then(() => settled++);
    await Promise.resolve();
    expect(w.writes).toEqual(["hé" + "i"]);
    expect(settled).toBe(0);
    w.parseAll();
    await Promise.resolve();
    expect(settled).toBe(2);
    void out.data(bytes(0xc3)); // half a character: nothing to write yet, settles at once
    await Promise.resolve();
    expect(w.writes).toHaveLength(1);
  });

  it("writes the view's own text after the output that came before it", async () => {
    const w = widget();
    const out = outputWriter(w.term, createOutputDecoder(), filter());
    void out.data(bytes(98, 121, 101));
    out.text("[closed]");
    void out.data(bytes(33));
    await Promise.resolve();
    expect(w.writes).toEqual(["bye", "[closed]", "!"]);
  });

  it("writes a task in slices and settles its events only once the last slice is parsed", async () => {
    const w = widget();
    const out = outputWriter(w.term, createOutputDecoder(), filter(30));
    let settled = 0;
    void out.data(new TextEncoder().encode("x".repeat(50))).then(() => settled++);
    void out.data(new TextEncoder().encode("y".repeat(50))).then(() => settled++);
    await Promise.resolve();
    expect(w.writes.join("")).toBe("x".repeat(50) + "y".repeat(50));
    expect(w.writes.length).toBeGreaterThan(1);
    for (let i = 1; i < w.writes.length; i++) {
      w.parseOne();
      await Promise.resolve();
      expect(settled).toBe(0);
    }
    w.parseOne();
    await Promise.resolve();
    expect(settled).toBe(2);
  });

  it("settles at once when the filter leaves nothing to write", async () => {
    const w = widget();
    const out = outputWriter(w.term, createOutputDecoder(), filter());
    void out.data(new TextEncoder().encode("a" + "\u0301".repeat(8)));
    await Promise.resolve();
    let settled = false;
    void out.data(new TextEncoder().encode("\u0301".repeat(3))).then(() => (settled = true));
    await Promise.resolve();
    await Promise.resolve();
    expect(settled).toBe(true);
    expect(w.writes).toEqual(["a" + "\u0301".repeat(8)]);
  });
});
