import { describe, expect, it } from "vitest";
import type { SftpEntry } from "../../api";
import { listedEntry as entry } from "../../api/testRecords";
import { folderThenName } from "../../ui/listingOrder";
import { paneLabel, freshMeta, localMeta } from "./paneModel";
import {
  clickRow,
  crumbsOf,
  deleteHint,
  keepSelection,
  kindOf,
  noSelection,
  parseOctalMode,
  rightClickRow,
  selectAll,
  selectByKey,
  selectedEntries,
  tabTitle,
  typedPathTarget,
  type Selection,
} from "./sftpRules";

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

describe("selection clicks", () => {
  const rows = ["a", "b", "c", "d", "e"].map((n) => entry(n));
  const sel = (paths: string[], anchor: string | null = null): Selection => ({
    paths: new Map(paths.map((p) => [`/d/${p}`, entry(p)])),
    anchor: anchor && `/d/${anchor}`,
  });
  const plain = { shift: false, toggle: false };
  const shown = (s: Selection) => [[...s.paths.keys()].map((p) => p.slice(3)).sort(), s.anchor && s.anchor.slice(3)];

  it.each<[string, Selection, string, { shift: boolean; toggle: boolean }, SftpEntry[], [string[], string | null]]>([
    ["a plain click selects the row alone", sel(["a", "b"], "a"), "c", plain, rows, [["c"], "c"]],
    ["the only selected row clicked again clears", sel(["c"], "c"), "c", plain, rows, [[], "c"]],
    [
      "Shift selects from the anchor",
      sel(["b"], "b"),
      "d",
      { shift: true, toggle: false },
      rows,
      [["b", "c", "d"], "b"],
    ],
    ["Shift upwards", sel([], "d"), "b", { shift: true, toggle: false }, rows, [["b", "c", "d"], "d"]],
    [
      "Shift with the anchor hidden selects the row alone and keeps the anchor",
      sel(["x"], "x"),
      "c",
      { shift: true, toggle: false },
      rows,
      [["c"], "x"],
    ],
    ["Ctrl adds a row", sel(["a"], "a"), "c", { shift: false, toggle: true }, rows, [["a", "c"], "c"]],
    ["Ctrl removes a row", sel(["a", "c"], "a"), "c", { shift: false, toggle: true }, rows, [["a"], "c"]],
  ])("%s", (_what, before, row, click, list, after) => {
    expect(shown(clickRow(before, list, entry(row), click))).toEqual(after);
  });

  it("a right-click selects an unselected row alone and leaves a selected one's selection", () => {
    expect(shown(rightClickRow(sel(["a", "b"], "a"), entry("c")))).toEqual([["c"], "a"]);
    const both = sel(["a", "b"], "a");
    expect(rightClickRow(both, entry("b"))).toBe(both);
  });

  it.each<[string, Selection, string, boolean, [string[], string | null]]>([
    ["a move selects the row alone", sel(["a", "b"], "a"), "d", false, [["d"], "d"]],
    ["even the only selected row", sel(["d"], "d"), "d", false, [["d"], "d"]],
    ["Shift selects from the anchor", sel(["b"], "b"), "d", true, [["b", "c", "d"], "b"]],
    ["Shift upwards", sel(["d"], "d"), "b", true, [["b", "c", "d"], "d"]],
    ["Shift without an anchor starts one", noSelection, "c", true, [["c"], "c"]],
    ["Shift with the anchor hidden starts one", sel(["x"], "x"), "c", true, [["c"], "c"]],
  ])("keyboard: %s", (_what, before, row, extend, after) => {
    expect(shown(selectByKey(before, rows, entry(row), extend))).toEqual(after);
  });

  it("listing again keeps the selected paths still there, as listed now", () => {
    expect(shown(keepSelection(sel(["a", "gone"], "a"), rows))).toEqual([["a"], "a"]);
    expect(keepSelection(noSelection, rows)).toBe(noSelection);
    const relisted = [entry("a", { size: 7 })];
    expect([...keepSelection(sel(["a"]), relisted).paths.values()]).toEqual(relisted);
  });

  // Listing order: folders first, then by name; `selectAll` and clicks build the selections.
  const listing = [
    entry("B", { isDir: true }),
    entry("z", { isDir: true }),
    entry("a"),
    entry("A"),
    entry("b"),
    entry("B.txt"),
  ].sort(folderThenName);
  const many = Array.from({ length: 5000 }, (_, i) => entry(`f${i}`)).sort(folderThenName);
  it.each<[string, SftpEntry[], (rows: SftpEntry[]) => Selection, SftpEntry[]]>([
    ["nothing selected", listing, () => noSelection, []],
    ["an empty listing", [], (r) => selectAll(noSelection, r), []],
    ["one row", listing, (r) => clickRow(noSelection, r, r[3], plain), [listing[3]]],
    [
      "rows clicked out of order come in listing order, folders first",
      listing,
      (r) => [r[5], r[0], r[3], r[2]].reduce((s, e) => clickRow(s, r, e, { shift: false, toggle: true }), noSelection),
      [listing[0], listing[2], listing[3], listing[5]],
    ],
    [
      "names differing only in case",
      listing,
      (r) => selectAll(noSelection, r.slice(2, 4).reverse()),
      listing.slice(2, 4),
    ],
    ["every row of a long listing", many, (r) => selectAll(noSelection, [...r].reverse()), many],
  ])("selected entries: %s", (_what, entries, select, expected) => {
    expect(selectedEntries(entries, select(entries))).toEqual(expected);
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

  it.each<[string[], string]>([
    [["a"], "a. Folders are deleted recursively."],
    [["a", "b", "c", "d", "e"], "a, b, c, d, e. Folders are deleted recursively."],
    [["a", "b", "c", "d", "e", "f", "g"], "a, b, c, d, e and 2 more. Folders are deleted recursively."],
  ])("the delete hint of %j", (names, hint) => {
    expect(deleteHint(names)).toBe(hint);
  });
});
