// The rows a pane shows: its sort over the listing order, then hidden names
// and the filter.
import { describe, expect, it } from "vitest";
import { listedEntry as entry, listingOf } from "../../api/testRecords";
import type { Ordered } from "../../ui/listingOrder";
import { shownOf } from "../../ui/listingRows";
import { nameOrderOf } from "../../ui/rowOrders";
import { inSortOrder } from "./rowOrder";
import type { SortKey } from "./sftpRules";

const settled = <T>(o: Ordered<T>) => ("done" in o ? Promise.resolve(o.done) : o.pending);

describe("shown rows", () => {
  const listing = listingOf([
    entry("b.txt", { size: 30, modified: 300 }),
    entry("A.md", { size: null, modified: null }),
    entry("c.csv", { size: 10, modified: 100 }),
    entry("zdir", { isDir: true, size: null, modified: 50 }),
    entry("adir", { isDir: true, size: null, modified: 500 }),
    entry(".hidden", { size: 5, modified: 5 }),
  ]);
  const byName = nameOrderOf(listing);
  const names = async (key: SortKey, ascending: boolean, over: { showHidden?: boolean; filter?: string } = {}) => {
    const order = await settled(inSortOrder(listing, byName, { key, ascending }));
    const rows = shownOf(listing, order, { showHidden: false, filter: "", ...over });
    return Array.from({ length: rows.count }, (_, k) => rows.row(k).name);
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
