// A packed listing against the entries it was packed from: every row read
// back equal to what parsing the answer gives, across the worker's hand-over.
import { describe, expect, it } from "vitest";
import {
  columnsOf,
  findPath,
  isPacked,
  ListingPacker,
  listingRows,
  packedBuffers,
  rowsAt,
  rowsWherePath,
  withoutDotFiles,
  type PackedListing,
} from "./listRows";
import { listedEntry as entry } from "./testRecords";
import type { SftpEntry } from "./sftp";

/** Packed in pieces of `piece` items, then handed over as the worker hands it (buffers transferred). */
function packed(items: unknown[], piece = 2): SftpEntry[] | null {
  const packer = new ListingPacker();
  for (let at = 0; at < items.length; at += piece) packer.add(items.slice(at, at + piece));
  const p = packer.done();
  return p && listingRows(structuredClone<PackedListing>(p, { transfer: packedBuffers(p) }));
}

/** The items as the page parses them from the answer's text. */
const parsed = (items: SftpEntry[]) => JSON.parse(JSON.stringify(items)) as SftpEntry[];

const odd = [
  entry("café", { path: "/srv/café", size: 12, modified: 1_765_000_000, permissions: "rw-r--r--" }),
  entry("日本語.txt", { path: "/srv/日本語.txt", size: null, modified: null }),
  entry("😀 face", { path: "/srv/😀 face", isSymlink: true, permissions: "rwxrwxrwx" }),
  entry('},{"name":"x', { path: '/srv/},{"name":"x', size: 2 ** 53 - 1 }),
  entry(".hidden", { path: "/srv/.hidden", isDir: true, size: 0.5, modified: -3 }),
  entry("line\nbreak\u0000nul", { path: "/srv/line\nbreak\u0000nul" }),
  entry("", { path: "/srv/" }),
];

describe("a packed listing", () => {
  it.each<[string, SftpEntry[]]>([
    ["an empty listing", []],
    ["one entry", [entry("only", { path: "/only" })]],
    ["names of many bytes and of the list's own punctuation, under one folder", odd],
    ["paths that are not their folder and name", [...odd, entry("b", { path: "/elsewhere/b" })]],
    [
      "more entries than a slice",
      Array.from({ length: 2500 }, (_, i) => entry(`n${i}é`, { path: `/d/n${i}é`, size: i, modified: i * 7 })),
    ],
  ])("%s: every row reads back as parsing it gives", (_, items) => {
    const rows = packed(parsed(items), 7)!;
    expect(isPacked(rows)).toBe(true);
    expect(rows).toHaveLength(items.length);
    expect(rows).toStrictEqual(parsed(items));
    for (let i = 0; i < items.length; i++) expect(Object.keys(rows[i])).toEqual(Object.keys(items[i]));
    // The same entry each time: a selection or a drag holds it.
    if (items.length > 0) expect(rows[items.length - 1]).toBe(rows[items.length - 1]);
    expect(rows[items.length]).toBeUndefined();
    const cols = columnsOf(rows);
    cols.readingAll();
    expect(Array.from({ length: items.length }, (_, k) => [cols.name(k), cols.path(k), cols.dotted(k)])).toEqual(
      items.map((e) => [e.name, e.path, e.name.startsWith(".")]),
    );
  });

  it("reads a row's name alike before and after every name is read", () => {
    const rows = packed(parsed(odd))!;
    const cols = columnsOf(rows);
    const before = odd.map((_, k) => cols.name(k));
    cols.readingAll();
    expect(odd.map((_, k) => cols.name(k))).toEqual(before);
    expect(before).toEqual(odd.map((e) => e.name));
  });

  it.each<[string, unknown]>([
    ["a key more", { ...entry("a"), mode: 1 }],
    ["a key fewer", { name: "a", path: "/a", isDir: false, isSymlink: false, size: 0, modified: 0 }],
    [
      "the keys in another order",
      { path: "/d/a", name: "a", isDir: false, isSymlink: false, size: 0, modified: 0, permissions: null },
    ],
    ["a size as text", entry("a", { size: "1" as unknown as number })],
    ["a name with a lone surrogate", entry("a\ud800b")],
    ["a path with a lone surrogate", entry("a", { path: "/x\udc00/a" })],
    ["no object", "a"],
  ])("is not made when an item has %s", (_, odd) => {
    expect(packed([entry("b"), odd, entry("c")])).toBeNull();
  });

  it("is read, never written", () => {
    const rows = packed([entry("a"), entry("b")])!;
    expect(() => {
      "use strict";
      rows[0] = entry("z");
    }).toThrow(TypeError);
    expect(() => rows.push(entry("z"))).toThrow(TypeError);
    expect(rows.map((e) => e.name)).toEqual(["a", "b"]);
  });

  it("picks rows, finds a path and filters by path as a plain list does", () => {
    const items = parsed(odd);
    const rows = packed(items)!;
    const picks = [4, 0, 6];
    const picked = rowsAt(rows, picks);
    expect(isPacked(picked)).toBe(true);
    expect(picked).toStrictEqual(rowsAt(items, picks));
    // Rows picked from picked rows are the listing's own entries.
    expect(rowsAt(picked, [2, 1])).toStrictEqual([items[6], items[0]]);
    expect(rowsAt(picked, [0])[0]).toBe(rows[4]);
    for (const path of ["/srv/😀 face", '/srv/},{"name":"x', "/srv/", "/nowhere"])
      expect(findPath(rows, (p) => p === path)).toBe(findPath(items, (p) => p === path));
    expect(findPath(picked, (p) => p === "/srv/")).toBe(2);
    const test = (p: string) => p.includes("a");
    expect(rowsWherePath(rows, test)).toStrictEqual(rowsWherePath(items, test));
  });
});

describe("a listing without its dot-files", () => {
  it.each<[string, string[]]>([
    ["none of them", ["a", "b.c", "d."]],
    ["some", [".a", "b", ".c", "d", "..", "é"]],
    ["all", [".a", ".", "..", ".b"]],
    ["an empty listing", []],
  ])("%s dotted: the rows a plain list keeps, still packed", (_, names) => {
    const items = parsed(names.map((n) => entry(n)));
    const rows = packed(items)!;
    const kept = withoutDotFiles(rows);
    expect(kept).toStrictEqual(withoutDotFiles(items));
    expect(kept).toStrictEqual(items.filter((e) => !e.name.startsWith(".")));
    expect(isPacked(kept)).toBe(true);
    // Rows of the listing itself, not copies.
    if (kept.length > 0) expect(kept[0]).toBe(rows[names.findIndex((n) => !n.startsWith("."))]);
  });
});
