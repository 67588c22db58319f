// The orders of a listing against the rule written out plainly: folders
// first, then the key (descending reverses it), rows of one key in listing
// order, on a small listing and on one large enough for many runs.
import { describe, expect, it } from "vitest";
import type { Listing, SftpEntry } from "../api";
import { listedEntry as entry, listingOf } from "../api/testRecords";
import { kindOf } from "./fileText";
import { compareNames, keyedOrder, nameOrderOf, namesDescending, OrderRuns, ranksOf, type RowKey } from "./rowOrders";

const rowsOf = (l: Listing, order: Uint32Array) => Array.from(order, (i) => l.row(i).path);

/** The rule, plainly: a stable sort of the rows. */
function byRule(entries: SftpEntry[], key: RowKey | "name", ascending: boolean): string[] {
  const by: Record<RowKey | "name", (a: SftpEntry, b: SftpEntry) => number> = {
    name: (a, b) => compareNames(a.name, b.name),
    modified: (a, b) => (a.modified ?? 0) - (b.modified ?? 0),
    size: (a, b) => (a.size ?? -1) - (b.size ?? -1),
    kind: (a, b) => compareNames(kindOf(a), kindOf(b)) || compareNames(a.name, b.name),
  };
  const sign = ascending ? 1 : -1;
  const dirFirst = (a: SftpEntry, b: SftpEntry) => Number(b.isDir) - Number(a.isDir);
  // Rows of one key follow the listing order, names ascending.
  const listed = [...entries].sort((a, b) => dirFirst(a, b) || by.name(a, b));
  return listed.sort((a, b) => dirFirst(a, b) || sign * by[key](a, b)).map((e) => e.path);
}

describe("orders of a listing", () => {
  // Names the collation holds equal (composed and decomposed é), cases,
  // kinds that differ only in case, sizes and dates with ties and gaps.
  const count = 5000;
  const kinds = ["txt", "TXT", "csv", "", "tar.gz", "Md"];
  const entries = Array.from({ length: count }, (_, i) => {
    const n = (i * 7919) % count;
    const stem = n % 7 === 0 ? `caf${n % 2 ? "é" : "e\u0301"}-${n}` : `${n % 3 ? "f" : "F"}ile-${n}`;
    const kind = kinds[n % kinds.length];
    return entry(`${n % 11 === 0 ? "." : ""}${stem}${kind ? `.${kind}` : ""}`, {
      isDir: n % 13 === 0,
      size: n % 5 === 0 ? null : n % 97,
      modified: n % 9 === 0 ? null : n % 31,
    });
  });
  // Pieces of many sizes, as a listing comes.
  const listing = listingOf(entries, 333);
  const byName = nameOrderOf(listing);

  it("puts folders first, then names in the collation's order", () => {
    expect(rowsOf(listing, byName)).toEqual(byRule(entries, "name", true));
  });

  it.each((["modified", "size", "kind"] as const).flatMap((key) => [[key, true] as const, [key, false] as const]))(
    "by %s, ascending %s",
    (key, ascending) => {
      expect(rowsOf(listing, keyedOrder(listing, ranksOf(byName), key, ascending))).toEqual(
        byRule(entries, key, ascending),
      );
    },
  );

  it("reverses names within folders and files, folders still first", () => {
    const small = listingOf([entry("b"), entry("zdir", { isDir: true }), entry("a"), entry("adir", { isDir: true })]);
    const names = Array.from(namesDescending(small, nameOrderOf(small)), (i) => small.row(i).name);
    expect(names).toEqual(["zdir", "adir", "b", "a"]);
  });
});

describe("sorted runs", () => {
  it("merge into the whole order, equal rows in their order of arrival, however the runs come", () => {
    const keys = Array.from({ length: 3000 }, (_, i) => (i * 7919) % 101);
    for (const runs of [[3000], [1, 1, 1, 2997], [100, 200, 400, 800, 1500], Array(30).fill(100) as number[]]) {
      const order = new OrderRuns((a, b) => keys[a] - keys[b]);
      let at = 0;
      for (const n of runs) order.add(at, (at += n));
      const want = keys.map((_, i) => i).sort((a, b) => keys[a] - keys[b] || a - b);
      expect(Array.from(order.done()), JSON.stringify(runs.slice(0, 5))).toEqual(want);
    }
    expect(Array.from(new OrderRuns(() => 0).done())).toEqual([]);
  });
});
