import { describe, expect, it } from "vitest";
import type { SftpEntry } from "../../api";
import { listingOf, sftpEntry as entry } from "../../api/testRecords";
import { entriesOf } from "../../ui/listingRows";
import { nameOrderOf } from "../../ui/rowOrders";
import { cdLine, clampWidth, crumbsOf, parentPath, shellQuote, sidebarRows, typedTarget } from "./sidebarRules";

describe("paths", () => {
  it.each([
    ["/a/b/", "/a"],
    ["/a/b", "/a"],
    ["/a", "/"],
    ["/", "/"],
    ["//", "/"],
    ["/var/log/", "/var"],
  ])("parentPath(%j) is %j", (path, want) => {
    expect(parentPath(path)).toBe(want);
  });

  it.each([
    ["/", [["/", "/"]]],
    [
      "/home/u/x",
      [
        ["/", "/"],
        ["home", "/home"],
        ["u", "/home/u"],
        ["x", "/home/u/x"],
      ],
    ],
    [
      "//a//b/",
      [
        ["/", "/"],
        ["a", "/a"],
        ["b", "/a/b"],
      ],
    ],
  ])("the crumbs of %j", (path, want) => {
    expect(crumbsOf(path).map((c) => [c.label, c.path])).toEqual(want);
  });

  it.each([
    ["  /etc  ", "/home/u", "/etc"],
    ["logs", "/var", "/var/logs"],
    ["logs", "/", "/logs"],
    ["logs", null, "/logs"],
    ["   ", "/var", null],
  ])("typing %j in %j leads to %j", (text, shown, want) => {
    expect(typedTarget(text, shown)).toBe(want);
  });
});

describe("sync cd", () => {
  it.each([
    ["it's", "'it'\\''s'"],
    ["", "''"],
    ["a b", "'a b'"],
  ])("shellQuote(%j) is %s", (text, want) => {
    expect(shellQuote(text)).toBe(want);
  });

  it.each([
    ["Ctrl-U", "/x\u0015touch pwned #"],
    ["ESC", "/a\u001bb"],
    ["CR", "/a\rb"],
    ["LF", "/a\nb"],
    ["tab", "/a\tb"],
    ["DEL", "/a\u007fb"],
    ["U+0085", "/a\u0085b"],
    ["NUL", "/a\u0000b"],
  ])("a path holding %s types nothing", (_what, path) => {
    expect(cdLine(path)).toBeNull();
  });

  it.each([
    ["/home/é", "cd '/home/é'\n"],
    ["/home/u/it's", "cd '/home/u/it'\\''s'\n"],
    ["/a\u00a0b", "cd '/a\u00a0b'\n"],
  ])("%j is typed as %j", (path, want) => {
    expect(cdLine(path)).toBe(want);
  });
});

describe("what the list shows", () => {
  const shown = (entries: SftpEntry[]) => {
    const listing = listingOf(entries);
    return entriesOf(sidebarRows(listing, nameOrderOf(listing))).map((e) => e.name);
  };
  it("leaves out dot-files and puts folders first, then names in order", () => {
    expect(
      shown([
        entry("b.txt", false),
        entry(".hidden", true),
        entry("zeta", true),
        entry(".profile", false),
        entry("A.txt", false),
        entry("alpha", true),
      ]),
    ).toEqual(["alpha", "zeta", "A.txt", "b.txt"]);
  });

  it("a folder of dot-files only shows nothing", () => {
    expect(shown([entry(".a", false), entry(".b", true)])).toEqual([]);
  });
});

describe("the frame", () => {
  it.each([
    [100, 160],
    [160, 160],
    [300, 300],
    [480, 480],
    [900, 480],
  ])("a width of %d is held at %d", (width, want) => {
    expect(clampWidth(width)).toBe(want);
  });
});
