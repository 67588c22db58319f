import { describe, expect, it } from "vitest";
import { listedEntry as entry } from "../api/testRecords";
import { formatDate, formatSize, joinPath, kindOf, nameParts, shownName } from "./fileText";

describe("kindOf", () => {
  it.each([
    [entry("logs", { isDir: true }), "folder"],
    [entry("a.tar.GZ"), "gz"],
    [entry("Data.TXT"), "txt"],
    [entry(".profile"), "file"],
    [entry("Makefile"), "file"],
  ])("%j is %s", (e, kind) => {
    expect(kindOf(e)).toBe(kind);
  });
});

describe("formatSize", () => {
  it.each<[number | null, string]>([
    [null, "-"],
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 K"],
    [1536, "1.5 K"],
    [1048576, "1.0 M"],
    [2097152, "2.0 M"],
    [31457281, "30.0 M"],
    [5 * 1024 ** 3 + 512 * 1024 ** 2, "5.5 G"],
  ])("%s reads %s", (n, text) => {
    expect(formatSize(n)).toBe(text);
  });
});

describe("formatDate", () => {
  // The formatter made once writes what toLocaleString writes, at every field's edge.
  it.each([0, 1, 1700000000, 951782400, 4102444799, -86400, 1e-3, 253402300799])("%d s", (t) => {
    expect(formatDate(t)).toBe(new Date(t * 1000).toLocaleString());
  });
  it.each([
    [null, "-"],
    [8.64e15, "Invalid Date"],
  ])("%s: %s", (t, text) => {
    expect(formatDate(t)).toBe(text);
  });
});

describe("joinPath", () => {
  it.each([
    ["/", "etc", "/etc"],
    ["/var", "logs", "/var/logs"],
    ["C:\\Temp", "a", "C:\\Temp/a"],
  ])("%s + %s", (dir, name, path) => {
    expect(joinPath(dir, name)).toBe(path);
  });
});

describe("nameParts and shownName", () => {
  // Each pair draws alike without escapes: a name and the decoy it would pass for.
  it.each([
    ["a byte that is not UTF-8", "x\udcff.txt", "x\\xFF.txt", "x\ufffd.txt"],
    ["a right-to-left override", "\u202etxt.exe", "\\u202Etxt.exe", "exe.txt"],
    ["a line break", "two\nlines.txt", "two\\nlines.txt", "two lines.txt"],
    ["a carriage return and a tab", "a\rb\tc", "a\\rb\\tc", "a b c"],
    ["bidi isolates", "\u2067abc\u2069", "\\u2067abc\\u2069", "abc"],
    ["a zero-width space", "pay\u200bpal", "pay\\u200Bpal", "paypal"],
    ["a control and DEL", "a\u0001b\u007f", "a\\u0001b\\u007F", "ab"],
    ["a line separator", "a\u2028b", "a\\u2028b", "a b"],
    ["a tag character", "a\u{e0041}", "a\\u{E0041}", "a"],
  ])("%s is drawn as its escape", (_what, name, shown, decoy) => {
    expect(shownName(name)).toBe(shown);
    expect(shownName(name)).not.toBe(shownName(decoy));
  });

  it.each([
    ["x\ufffd.txt"],
    ["\ud83d\ude00 ok"],
    ["\u05e9\u05dc\u05d5\u05dd.txt"],
    ["\ud83d\udc68\u200d\ud83d\udcbb notes"],
    ["caf\u00e9 \u00e0 la carte"],
  ])("%j is drawn as it is", (name) => {
    expect(nameParts(name)).toEqual([{ text: name, escaped: false }]);
  });

  it("splits a name into its runs and escapes, bytes shown as bytes", () => {
    expect(nameParts("caf\udce9\udcff/\u202eok")).toEqual([
      { text: "caf", escaped: false },
      { text: "\\xE9", escaped: true },
      { text: "\\xFF", escaped: true },
      { text: "/", escaped: false },
      { text: "\\u202E", escaped: true },
      { text: "ok", escaped: false },
    ]);
  });
});
