// The rows a pane shows, over a small listing and over one large enough to
// be put in order in slices, against the rule written out plainly: folders
// first, then the sort key (descending reverses it), ties in listing order.
import { describe, expect, it } from "vitest";
import type { SftpEntry } from "../../api";
import { ListingPacker, listingRows } from "../../api/listRows";
import { listedEntry as entry } from "../../api/testRecords";
import { compareNames, firstRowsCount, inListingOrder, type Ordered } from "../../ui/listingOrder";
import { sortAtOnceBelow } from "../../ui/slicedWork";
import { inSortOrder, shownOf } from "./rowOrder";
import { kindOf, type Sort, type SortKey } from "./sftpRules";

const settled = <T>(o: Ordered<T>) => ("done" in o ? Promise.resolve(o.done) : o.pending);

/** The rule, plainly: a stable sort of the listing order. */
function byRule(listing: SftpEntry[], { key, ascending }: Sort): SftpEntry[] {
  const by: Record<SortKey, (a: SftpEntry, b: SftpEntry) => number> = {
    name: (a, b) => compareNames(a.name, b.name),
    modified: (a, b) => (a.modified ?? 0) - (b.modified ?? 0),
    size: (a, b) => (a.size ?? -1) - (b.size ?? -1),
    kind: (a, b) => compareNames(kindOf(a), kindOf(b)) || compareNames(a.name, b.name),
  };
  const sign = ascending ? 1 : -1;
  return [...listing].sort((a, b) => Number(b.isDir) - Number(a.isDir) || sign * by[key](a, b));
}

const sorts: Sort[] = (["name", "modified", "size", "kind"] as const).flatMap((key) => [
  { key, ascending: true },
  { key, ascending: false },
]);

describe("shown rows", () => {
  const entries = [
    entry("b.txt", { size: 30, modified: 300 }),
    entry("A.md", { size: null, modified: null }),
    entry("c.csv", { size: 10, modified: 100 }),
    entry("zdir", { isDir: true, size: null, modified: 50 }),
    entry("adir", { isDir: true, size: null, modified: 500 }),
    entry(".hidden", { size: 5, modified: 5 }),
  ];
  const names = async (key: SortKey, ascending: boolean, over: { showHidden?: boolean; filter?: string } = {}) => {
    const listing = await settled(inListingOrder(entries));
    const ordered = await settled(inSortOrder(listing, { key, ascending }));
    return shownOf(ordered, { showHidden: false, filter: "", ...over }).map((e) => e.name);
  };

  it.each<[SortKey, boolean, string[]]>([
    ["name", true, ["adir", "zdir", "A.md", "b.txt", "c.csv"]],
    ["name", false, ["zdir", "adir", "c.csv", "b.txt", "A.md"]],
    ["modified", true, ["zdir", "adir", "A.md", "c.csv", "b.txt"]],
    ["modified", false, ["adir", "zdir", "b.txt", "c.csv", "A.md"]],
    // Folders have no size: they tie, in listing order.
    ["size", true, ["adir", "zdir", "A.md", "c.csv", "b.txt"]],
    ["size", false, ["adir", "zdir", "b.txt", "c.csv", "A.md"]],
    ["kind", true, ["adir", "zdir", "c.csv", "A.md", "b.txt"]],
    ["kind", false, ["zdir", "adir", "b.txt", "A.md", "c.csv"]],
  ])("by %s, ascending %s, folders first", async (key, ascending, order) => {
    expect(await names(key, ascending)).toEqual(order);
  });

  it("shows dot-files only when asked, and keeps names holding the trimmed filter in any case", async () => {
    expect(await names("name", true, { showHidden: true })).toContain(".hidden");
    expect(await names("modified", false, { filter: " DIR " })).toEqual(["adir", "zdir"]);
    expect(await names("name", true, { filter: "hid" })).toEqual([]);
    expect(await names("name", true, { filter: "hid", showHidden: true })).toEqual([".hidden"]);
  });
});

describe("a large listing, put in order in slices", () => {
  // Names the collation holds equal (composed and decomposed é), cases,
  // kinds that differ only in case, sizes and dates with ties and gaps.
  const count = sortAtOnceBelow + 5000;
  const kinds = ["txt", "TXT", "csv", "", "tar.gz", "Md"];
  const entries = Array.from({ length: count }, (_, i) => {
    const n = (i * 7919) % count;
    const stem = n % 7 === 0 ? `caf${n % 2 ? "é" : "e\u0301"}-${n % 50}` : `${n % 3 ? "f" : "F"}ile-${n}`;
    const kind = kinds[n % kinds.length];
    return entry(`${n % 11 === 0 ? "." : ""}${stem}${kind ? `.${kind}` : ""}`, {
      path: `/d/${i}`,
      isDir: n % 13 === 0,
      size: n % 5 === 0 ? null : n % 97,
      modified: n % 9 === 0 ? null : n % 31,
    });
  });

  it("shows its first rows before the rest, and ends in the rule's order for every sort key", async () => {
    let first: SftpEntry[] = [];
    const order = inListingOrder(entries, (rows) => (first = rows));
    expect("pending" in order).toBe(true);
    const listing = await settled(order);
    expect(listing).toEqual(
      [...entries].sort((a, b) => Number(b.isDir) - Number(a.isDir) || compareNames(a.name, b.name)),
    );
    expect(first).toEqual(listing.slice(0, firstRowsCount));
    for (const sort of sorts) {
      const ordered = inSortOrder(listing, sort);
      expect("pending" in ordered || (sort.key === "name" && sort.ascending)).toBe(true);
      expect(
        (await settled(ordered)).map((e) => e.path),
        `${sort.key} ${sort.ascending}`,
      ).toEqual(byRule(listing, sort).map((e) => e.path));
    }
  }, 60_000);

  it("gives the same rows packed as from its entries, for every sort key, hidden names and filter", async () => {
    const listing = await settled(inListingOrder(entries));
    const packer = new ListingPacker();
    packer.add(listing);
    const packed = listingRows(packer.done()!);
    const shown = { showHidden: false, filter: "" };
    for (const sort of sorts) {
      const [plain, rows] = await Promise.all([
        settled(inSortOrder(listing, sort)),
        settled(inSortOrder(packed, sort)),
      ]);
      for (const over of [
        {},
        { showHidden: true },
        { filter: " CAFÉ" },
        { filter: "e\u0301-1" },
        { filter: "ile-1" },
      ]) {
        const see = { ...shown, ...over };
        expect(shownOf(rows, see), `${sort.key} ${sort.ascending} ${JSON.stringify(over)}`).toStrictEqual(
          shownOf(plain, see),
        );
      }
    }
  }, 60_000);

  it("stops when cancelled", async () => {
    const order = inListingOrder(entries);
    if (!("pending" in order)) throw new Error("sorted at once");
    let done = false;
    void order.pending.then(() => (done = true));
    order.cancel();
    await new Promise((r) => setTimeout(r, 200));
    expect(done).toBe(false);
  });
});
