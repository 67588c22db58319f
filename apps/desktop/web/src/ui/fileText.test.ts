import { describe, expect, it } from "vitest";
import { formatDate, formatSize, joinPath, shownName } from "./fileText";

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

describe("shownName", () => {
  it.each([
    ["x\udcff.txt", "x\ufffd.txt"],
    ["x\ufffd.txt", "x\ufffd.txt"],
    ["caf\udce9\udcff", "caf\ufffd\ufffd"],
    ["\ud83d\ude00 ok", "\ud83d\ude00 ok"],
    ["\ud83d", "\ufffd"],
    ["/home/u/d\udc80/f", "/home/u/d\ufffd/f"],
  ])("%j shows as %j", (name, shown) => {
    expect(shownName(name)).toBe(shown);
  });

  it("keeps the name itself: two names that show alike stay two", () => {
    const byte = "x\udcff.txt";
    const replacement = "x\ufffd.txt";
    expect(shownName(byte)).toBe(shownName(replacement));
    expect(byte).not.toBe(replacement);
  });
});
