import { describe, expect, it } from "vitest";
import { refusedServerName } from "./serverNames";

describe("names a server lists", () => {
  it.each([
    ["", 'refused file name from server: ""'],
    [".", 'refused file name from server: "."'],
    ["..", 'refused file name from server: ".."'],
    ["../x", 'refused file name from server: "../x"'],
    ["a/b", 'refused file name from server: "a/b"'],
    ["a\\b", 'refused file name from server: "a\\\\b"'],
    ["a\u0000b", 'refused file name from server: "a\\u0000b"'],
  ])("%j is refused", (name, text) => {
    expect(refusedServerName(name)).toBe(text);
  });

  it.each(["ok.txt", "..hidden", ".profile", "a b", "é"])("%j is a plain name", (name) => {
    expect(refusedServerName(name)).toBeNull();
  });
});
