// The selection's rules, and Select All held as the rule that showed the rows
// against Select All as a map of every row shown, over listings in one piece
// and in many, through the clicks, keys, filters and new listings that follow.
import { describe, expect, it } from "vitest";
import type { Listing, SftpEntry } from "../../api";
import { listedEntry as entry, listingOf } from "../../api/testRecords";
import { entriesOf, Rows, shownOf } from "../../ui/listingRows";
import { nameOrderOf } from "../../ui/rowOrders";
import { inSortOrder } from "./rowOrder";
import {
  clickRow,
  firstSelected,
  firstSelectedEntries,
  isSelected,
  keepSelection,
  noSelection,
  rightClickRow,
  selectAll,
  selectByKey,
  selectedCount,
  selectedEntries,
  type Selection,
} from "./selection";
import { defaultSort, type Sort, type SortKey } from "./sftpRules";

/** Every row of `listing` in its order as listed. */
const allRows = (listing: Listing) =>
  new Rows(
    listing,
    Uint32Array.from({ length: listing.count }, (_, i) => i),
  );

describe("selection clicks", () => {
  const rows = allRows(listingOf(["a", "b", "c", "d", "e"].map((n) => entry(n))));
  const sel = (paths: string[], anchor: string | null = null): Selection => ({
    paths: new Map(paths.map((p) => [`/d/${p}`, entry(p)])),
    anchor: anchor && `/d/${anchor}`,
  });
  const plain = { shift: false, toggle: false };
  const shown = (s: Selection) => [[...s.paths.keys()].map((p) => p.slice(3)).sort(), s.anchor && s.anchor.slice(3)];

  it.each<[string, Selection, string, { shift: boolean; toggle: boolean }, Rows, [string[], string | null]]>([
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
    expect(shown(keepSelection(sel(["a", "gone"], "a"), rows.listing))).toEqual([["a"], "a"]);
    expect(keepSelection(noSelection, rows.listing)).toBe(noSelection);
    const relisted = [entry("a", { size: 7 })];
    expect([...keepSelection(sel(["a"]), listingOf(relisted)).paths.values()]).toEqual(relisted);
    // More paths than are looked for one by one.
    const many = Array.from({ length: 40 }, (_, i) => `f${i}`);
    expect(shown(keepSelection(sel(many), listingOf(many.slice(10).map((n) => entry(n)))))[0]).toEqual(
      many.slice(10).sort(),
    );
  });

  // Listed in no order: the listing order is folders first, then by name.
  const named = ["b", "B.txt", "A", "z/", "a", "B/"].map((n) =>
    n.endsWith("/") ? entry(n.slice(0, -1), { isDir: true }) : entry(n),
  );
  const many = Array.from({ length: 5000 }, (_, i) => entry(`f${(i * 7) % 5000}`));
  /** `entries` listed, with their listing order and its rows. */
  const listed = (entries: SftpEntry[]) => {
    const listing = listingOf(entries, 1000);
    const byName = nameOrderOf(listing);
    return { listing, byName, rows: new Rows(listing, byName) };
  };
  it.each<[string, SftpEntry[], (rows: Rows) => Selection, string[]]>([
    ["nothing selected", named, () => noSelection, []],
    ["an empty listing", [], (r) => selectAll(noSelection, r), []],
    ["one row", named, (r) => clickRow(noSelection, r, r.row(3), plain), ["A"]],
    [
      "rows clicked out of order come in listing order, folders first",
      named,
      (r) => [5, 0, 3, 2].reduce((s, k) => clickRow(s, r, r.row(k), { shift: false, toggle: true }), noSelection),
      ["B", "a", "A", "B.txt"],
    ],
    ["names differing only in case", named, (r) => selectAll(noSelection, r.pick([3, 2])), ["a", "A"]],
    [
      "every row of a long listing",
      many,
      (r) => selectAll(noSelection, r),
      entriesOf(listed(many).rows).map((e) => e.name),
    ],
  ])("selected entries: %s", (_what, entries, select, expected) => {
    const { listing, byName, rows } = listed(entries);
    expect(entriesOf(selectedEntries(listing, byName, select(rows))).map((e) => e.name)).toEqual(expected);
  });
  it("takes the listing order from the names listed in no order", () => {
    expect(entriesOf(listed(named).rows).map((e) => e.name)).toEqual(["B", "z", "a", "A", "b", "B.txt"]);
  });
});

describe("Select All as the rule that showed the rows", () => {
  // Two names the collation holds equal: é as one letter and as e with its accent.
  const [composed, decomposed] = ["caf\u00e9.txt", "cafe\u0301.txt"];
  const names = [
    "Docs/",
    ".config/",
    "a.txt",
    "A.TXT",
    ".hidden",
    "b.log",
    "Report.txt",
    "zeta",
    ".z.txt",
    composed,
    decomposed,
  ];
  /** The folder listed again: the same names, one gone, one renamed, one new shown, one new hidden. */
  const relisted: Record<string, string[]> = {
    same: names,
    less: names.filter((n) => n !== "b.log"),
    renamed: names.map((n) => (n === "b.log" ? "c.log" : n)),
    // Where the two listings part at names the collation holds equal.
    tied: names.filter((n) => n !== composed),
    more: [...names, "new.txt"],
    hidden: [...names, ".new.txt"],
  };
  const entriesNamed = (list: string[]) =>
    list.map((n) => (n.endsWith("/") ? entry(n.slice(0, -1), { isDir: true }) : entry(n)));
  const listings: [string, (list: string[]) => Listing][] = [
    ["in one piece", (list) => listingOf(entriesNamed(list))],
    ["in pieces of two, listed backwards", (list) => listingOf(entriesNamed(list).reverse(), 2)],
  ];

  interface Pane {
    listing: Listing;
    byName: Uint32Array;
    showHidden: boolean;
    filter: string;
    sort: Sort;
  }
  const pane = (listing: Listing): Pick<Pane, "listing" | "byName"> => ({ listing, byName: nameOrderOf(listing) });
  function shown(p: Pane): Rows {
    const ordered = inSortOrder(p.listing, p.byName, p.sort);
    if (!("done" in ordered)) throw new Error("a small listing is put in order at once");
    return shownOf(p.listing, ordered.done, p);
  }

  /** The ops a pane's user does, one after another; Select All as a rule (`rule`) or as a map of the rows. */
  function run(ops: string[], listing: (list: string[]) => Listing, rule: boolean) {
    let p: Pane = { ...pane(listing(names)), showHidden: false, filter: "", sort: defaultSort };
    let sel: Selection = noSelection;
    for (const op of ops) {
      const [verb, arg] = [op.split(" ")[0], op.slice(op.indexOf(" ") + 1)];
      const rows = shown(p);
      const row = () => p.listing.row(p.listing.indexOf(`/d/${arg}`));
      const click = (shift: boolean, toggle: boolean) => clickRow(sel, rows, row(), { shift, toggle });
      if (verb === "all") sel = selectAll(sel, rows, rule ? p : undefined);
      else if (verb === "click") sel = click(false, false);
      else if (verb === "ctrl") sel = click(false, true);
      else if (verb === "shift") sel = click(true, false);
      else if (verb === "key") sel = selectByKey(sel, rows, row(), false);
      else if (verb === "shiftkey") sel = selectByKey(sel, rows, row(), true);
      else if (verb === "right") sel = rightClickRow(sel, row());
      else if (verb === "filter") p = { ...p, filter: op === "filter" ? "" : arg };
      else if (verb === "hidden") p = { ...p, showHidden: !p.showHidden };
      // A heading's click sorts and clears the selection.
      else if (verb === "sort") [p, sel] = [{ ...p, sort: { key: arg as SortKey, ascending: false } }, noSelection];
      else if (verb === "relist") {
        p = { ...p, ...pane(listing(relisted[arg])) };
        sel = keepSelection(sel, p.listing);
      } else throw new Error(`no op ${op}`);
    }
    return { p, sel };
  }

  it.each<[string, string[]]>([
    ["Select All", ["all"]],
    ["with hidden names shown", ["hidden", "all"]],
    ["hidden names shown after", ["all", "hidden"]],
    ["through a filter, then the filter cleared", ["filter TXT", "all", "filter"]],
    ["the filter changed after", ["all", "filter log"]],
    ["Ctrl unselects a row", ["all", "ctrl a.txt"]],
    ["Ctrl twice", ["all", "ctrl a.txt", "ctrl a.txt"]],
    ["Ctrl on names the collation holds equal", ["all", `ctrl ${decomposed}`, "ctrl zeta"]],
    ["Ctrl on the other of them", ["all", `ctrl ${composed}`, "ctrl Docs"]],
    ["Ctrl adds a row the filter hid", ["filter txt", "all", "filter", "ctrl zeta", "ctrl a.txt"]],
    ["Ctrl on a hidden row shown after", ["all", "hidden", "ctrl .hidden", "ctrl .hidden"]],
    ["a plain click", ["all", "click b.log"]],
    ["a plain click on the only row selected", ["filter zeta", "all", "click zeta"]],
    ["a click on the only row left", ["filter txt", "all", "ctrl a.txt", "ctrl A.TXT", "click Report.txt"]],
    ["Shift from the anchor", ["click a.txt", "all", "shift zeta"]],
    ["Shift without an anchor", ["all", "shift zeta"]],
    ["the keys", ["click b.log", "all", "shiftkey Report.txt"]],
    ["a key alone", ["all", "key zeta"]],
    ["a right-click on a selected row", ["all", "right b.log"]],
    ["a right-click on an unselected row", ["all", "ctrl b.log", "right b.log"]],
    ["after a sort", ["sort size", "all", "ctrl zeta"]],
    ["listed again unchanged", ["all", "relist same"]],
    ["listed again less a name", ["all", "ctrl a.txt", "relist less"]],
    ["listed again with a new name", ["all", "relist more"]],
    ["listed again with a name renamed", ["all", "relist renamed"]],
    ["listed again without one of two names the collation holds equal", ["all", `ctrl ${decomposed}`, "relist tied"]],
    ["listed again, Ctrl-clicked rows gone and back", ["all", "ctrl b.log", "ctrl zeta", "relist less", "relist more"]],
    ["a new hidden name, shown", ["hidden", "all", "relist hidden"]],
    ["a new name, then the same again", ["all", "relist more", "relist more", "ctrl new.txt"]],
    ["a name gone and back", ["all", "relist less", "relist same", "ctrl b.log"]],
    ["unselected, gone and back", ["all", "ctrl b.log", "relist less", "relist same"]],
    ["a new name through the filter", ["filter txt", "all", "relist more", "filter"]],
    ["Select All again", ["all", "ctrl a.txt", "relist more", "all"]],
  ])("%s", (_what, ops) => {
    for (const [kind, listing] of listings) {
      const [ruled, mapped] = [run(ops, listing, true), run(ops, listing, false)];
      const rows = shown(ruled.p);
      const paths = (r: typeof ruled) => entriesOf(selectedEntries(r.p.listing, r.p.byName, r.sel)).map((e) => e.path);
      const marks = (r: typeof ruled) => entriesOf(allRows(r.p.listing)).map((e) => isSelected(r.sel, e));
      expect(paths(ruled), kind).toEqual(paths(mapped));
      expect(marks(ruled), kind).toEqual(marks(mapped));
      expect(selectedCount(ruled.sel), kind).toBe(paths(mapped).length);
      const first = firstSelectedEntries(ruled.p.listing, ruled.p.byName, ruled.sel, 2).map((e) => e.path);
      expect(first, kind).toEqual(paths(mapped).slice(0, 2));
      expect(firstSelected(ruled.sel, rows), kind).toBe(firstSelected(mapped.sel, rows));
      expect(ruled.sel.anchor, kind).toBe(mapped.sel.anchor);
    }
  });
});
