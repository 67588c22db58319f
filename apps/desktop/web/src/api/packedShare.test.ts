import { describe, expect, it } from "vitest";
import type { Placed, PlacedText, Ranked } from "./answerStream";
import { listingRows } from "./listRows";
import { listedEntry } from "./testRecords";
import { folderThenName } from "./nameOrder";
import {
  mergeShares,
  packShare,
  packSorted,
  shareBuffers,
  unpackShare,
  type ListingShare,
  type SortedShare,
} from "./packedShare";

const placed = (name: string, at: number, isDir = false): PlacedText => ({
  name,
  isDir,
  text: JSON.stringify({ name, path: `/srv/${name}`, isDir }),
  at,
});

describe("a sorted share as buffers", () => {
  it.each<[string, PlacedText[]]>([
    ["no items", []],
    ["one item", [placed("a", 0)]],
    [
      "folders and files, places far apart",
      [placed("z", 2 ** 26 * 40 + 3, true), placed("a", 7), placed("b", 2 ** 33)],
    ],
    ["empty names and texts beside others", [{ name: "", isDir: false, text: "", at: 1 }, placed("x", 2)]],
    [
      "names beyond ASCII, escapes and the basic plane",
      ["é", "日本語", "😀x", '"}],{', "tab\there", "\u0000"].map((n, i) => placed(n, i)),
    ],
    // A name that is not UTF-8 on the server comes with a lone surrogate per byte.
    ["names holding lone surrogates", ["a\udcff", "\udc80b\udcfe", "\ud800"].map((n, i) => placed(n, i))],
  ])("%s: comes back as it went", (_, list) => {
    const packed = structuredClone(packShare(list));
    expect(unpackShare(packed)).toStrictEqual(list);
  });

  it("hands over every buffer it holds", () => {
    const packed = packShare([placed("a", 0), placed("b", 1)]);
    const buffers = shareBuffers(packed);
    expect(new Set(buffers).size).toBe(6);
    const moved = structuredClone(packed, { transfer: buffers });
    expect(unpackShare(moved)).toStrictEqual([placed("a", 0), placed("b", 1)]);
  });

  const list = [placed("a", 0), placed("bc", 1)];
  it.each<[string, (p: ReturnType<typeof packShare>) => void]>([
    ["a column shorter than the others", (p) => (p.isDir = new Uint8Array(1))],
    ["a text ending past the texts", (p) => (p.textEnd[1] += 1)],
    ["a name ending before the one before it", (p) => (p.nameEnd[0] = 4)],
    ["names cut short", (p) => (p.names = p.names.slice(0, 2))],
  ])("%s: refused, not read", (_, spoil) => {
    const packed = packShare(list);
    spoil(packed);
    expect(() => unpackShare(packed)).toThrow("a listing's share came malformed");
  });
});

describe("sorted shares merged into one listing", () => {
  const order = (a: Ranked, b: Ranked) => folderThenName(a, b) || a.at - b.at;
  const entry = listedEntry;
  type Item = { name: string; isDir?: boolean };
  /** Each list a worker's share: sorted and packed there, then handed over as a message is. */
  const placedOf = (lists: Item[][]): Placed[][] =>
    lists.map((list, s) =>
      list.map((item, i) => ({ name: item.name, isDir: item.isDir === true, at: s * 2 ** 26 + i, item })).sort(order),
    );
  const handed = (lists: Item[][]): SortedShare[] =>
    placedOf(lists).map((placed) => {
      const share = packSorted(placed);
      return structuredClone(share, { transfer: shareBuffers(share) });
    });
  /** What the merge gives, as the items it stands for. */
  const items = (merged: ReturnType<typeof mergeShares>) =>
    Array.isArray(merged) ? merged.map((p) => JSON.parse(p.text) as unknown) : [...listingRows(merged)];

  it.each<[string, "packed" | "texts", Item[][]]>([
    ["one share", "packed", [[entry("b"), entry("a"), entry("c")]]],
    ["no items at all", "packed", [[], []]],
    ["empty shares beside others", "packed", [[], [entry("b"), entry("a")], []]],
    [
      "every field's forms, folders first",
      "packed",
      [
        [entry("a", { size: null, modified: null, permissions: null, isSymlink: true }), entry("d", { isDir: true })],
        [entry("b", { permissions: "-rwxr-xr-x" }), entry("c", { isDir: true, permissions: "drwx------" })],
        [entry("e", { permissions: "-r--------", size: 0, modified: -1 }), entry("f", { permissions: "drwx------" })],
      ],
    ],
    [
      "names the collation holds equal, and beyond ASCII",
      "packed",
      [
        [entry("e\u0301"), entry("名前"), entry("B")],
        [entry("\u00e9"), entry("b"), entry("😀")],
      ],
    ],
    [
      "a path not under the share's folder",
      "packed",
      [[entry("a"), entry("b", { path: "/elsewhere/b" })], [entry("c")]],
    ],
    ["shares under different folders", "packed", [[entry("a", { path: "/one/a" })], [entry("b", { path: "/two/b" })]]],
    ["a share whose items are not entries", "texts", [[entry("a"), entry("c")], [{ name: "b" }]]],
    ["a name that is not UTF-8", "texts", [[entry("a\udcff")], [entry("b"), entry("\udc80")]]],
  ])("%s: the shares in order as one, %s", (_, form, lists) => {
    const merged = mergeShares(handed(lists), order);
    expect(Array.isArray(merged) ? "texts" : "packed").toBe(form);
    const expected = placedOf(lists)
      .flat()
      .sort(order)
      .map((p) => p.item);
    expect(items(merged)).toStrictEqual(expected);
  });

  it.each<[string, (s: ListingShare) => void]>([
    ["a column shorter than the count", (s) => (s.listing.flags = new Uint8Array(1))],
    ["places in the whole list missing", (s) => (s.at = new Float64Array(1))],
    ["a name ending past the names", (s) => (s.listing.nameAt[2] += 1)],
    ["names' bytes cut short", (s) => (s.listing.names = s.listing.names.slice(0, 3))],
    ["a permission that is not in the table", (s) => (s.listing.perm[0] = 5)],
    ["paths without their places", (s) => (s.listing.pathAt = null)],
  ])("%s: refused, not read", (_, spoil) => {
    const shares = handed([[entry("a"), entry("bc", { path: "/x/bc" })], [entry("d")]]);
    spoil(shares[0] as ListingShare);
    expect(() => mergeShares(shares, order)).toThrow("a listing's share came malformed");
  });
});
