import { describe, expect, it } from "vitest";
import { paneLabel, freshMeta, localMeta } from "./paneModel";
import { crumbsOf, parseOctalMode, tabTitle, typedPathTarget } from "./sftpRules";

describe("parseOctalMode", () => {
  it.each<[string, number | null]>([
    ["755", 0o755],
    [" 0755", 0o755],
    ["+755", 0o755],
    ["-1", null],
    ["8", null],
    ["10000", null],
    ["755abc", 0o755],
    ["7777", 0o7777],
    ["", null],
  ])("%j reads %s", (text, mode) => {
    expect(parseOctalMode(text)).toBe(mode);
  });
});

describe("crumbsOf", () => {
  it.each<[string | null, string | null, [string, string][]]>([
    [null, null, [["/", "/"]]],
    ["/", null, [["/", "/"]]],
    [
      "/home/u/docs",
      null,
      [
        ["/", "/"],
        ["home", "/home"],
        ["u", "/home/u"],
        ["docs", "/home/u/docs"],
      ],
    ],
    [
      "//a//b/",
      null,
      [
        ["/", "/"],
        ["a", "/a"],
        ["b", "/a/b"],
      ],
    ],
    [
      "/home/u/docs",
      "/home/u/",
      [
        ["u", "/home/u"],
        ["docs", "/home/u/docs"],
      ],
    ],
    ["/home/uv", "/home/u", []],
    [
      "/srv/x",
      "/",
      [
        ["srv", "/srv"],
        ["x", "/srv/x"],
      ],
    ],
  ])("%s under the root %s", (cwd, root, crumbs) => {
    expect(crumbsOf(cwd, root).map((c) => [c.label, c.path])).toEqual(crumbs);
  });
});

describe("typedPathTarget", () => {
  it.each<[string, string | null, string | null]>([
    ["logs", "/var", "/var/logs"],
    [" logs ", "/", "/logs"],
    ["a/b", null, "/a/b"],
    ["/etc", "/var", "/etc"],
    ["C:\\Temp", "/home", "C:\\Temp"],
    ["d:/x", "/home", "d:/x"],
    ["   ", "/var", null],
  ])("%j in %s", (text, cwd, target) => {
    expect(typedPathTarget(text, cwd)).toBe(target);
  });
});

describe("texts", () => {
  it.each<[(string | null)[], string]>([
    [["web", "Local"], "web ↔ Local"],
    [[null, "Local"], "Local"],
    [[null, null], "SFTP"],
    [["", "b"], "b"],
    [["a", "b"], "a ↔ b"],
  ])("the tab title of %j is %s", (labels, title) => {
    expect(tabTitle(labels)).toBe(title);
  });

  it("a pane's label: none for a picker, Local for the disk (also a granted folder), else its title", () => {
    expect(paneLabel(freshMeta("picker"))).toBeNull();
    expect(paneLabel(localMeta("/home/u/work", null))).toBe("Local");
    expect(localMeta("/home/u/work/", null).title).toBe("work");
    expect(paneLabel({ ...freshMeta("remote"), title: "web" })).toBe("web");
  });
});
