import { describe, expect, it } from "vitest";
import { formatSize, joinPath } from "./fileText";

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

describe("joinPath", () => {
  it.each([
    ["/", "etc", "/etc"],
    ["/var", "logs", "/var/logs"],
    ["C:\\Temp", "a", "C:\\Temp/a"],
  ])("%s + %s", (dir, name, path) => {
    expect(joinPath(dir, name)).toBe(path);
  });
});
