// The rows a pane shows, for listings of any size: the order for a sort key
// worked out from the listing's own order (folders first, then by name) with
// numbers in place of names, in slices for a large listing; then the hidden
// names and the filter, which keep that order. The same rows as `shownRows`,
// without comparing a million names again for each click on a heading or
// each key typed into the filter.
import type { SftpEntry } from "../../api";
import { columnsOf, isPacked, rowsAt, withoutDotFiles, type RowColumns } from "../../api/listRows";
import { compareNames, type Ordered } from "../../ui/listingOrder";
import { Cancelled, mapInSlices, Slicer, sortAtOnceBelow, sortInSlices } from "../../ui/slicedWork";
import { kindOf, type Sort } from "./sftpRules";

/**
 * `entries` (in listing order) in the order of `sort`; folders stay first,
 * and rows that tie keep the listing's order. A cancelled order's promise
 * never settles.
 */
export function inSortOrder(entries: SftpEntry[], sort: Sort): Ordered<SftpEntry> {
  if (sort.key === "name" && sort.ascending) return { done: entries };
  const slicer = new Slicer();
  if (entries.length <= sortAtOnceBelow) return { done: orderedAtOnce(entries, sort) };
  const pending = orderedInSlices(entries, sort, slicer).catch((e: unknown) => {
    if (e instanceof Cancelled) return new Promise<never>(() => {});
    throw e;
  });
  return { pending, cancel: () => slicer.cancel() };
}

/** Per row of the listing, in its order: the numbers a sort compares. */
interface Keys {
  /** Equal for rows whose names the collation holds equal, rising along the listing. */
  nameRank: Int32Array;
  key: Float64Array | Int32Array | null;
}

const sameName = (c: RowColumns, a: number, b: number) =>
  c.isDir(a) === c.isDir(b) && compareNames(c.name(a), c.name(b)) === 0;

function nameRanks(c: RowColumns): Int32Array {
  const rank = new Int32Array(c.length);
  for (let i = 1; i < c.length; i++) rank[i] = sameName(c, i - 1, i) ? rank[i - 1] : i;
  return rank;
}

async function nameRanksInSlices(c: RowColumns, slicer: Slicer): Promise<Int32Array> {
  const rank = new Int32Array(c.length);
  for (let i = 1; i < c.length; i++) {
    rank[i] = sameName(c, i - 1, i) ? rank[i - 1] : i;
    if ((i & 1023) === 0 && slicer.due()) await slicer.pause();
  }
  return rank;
}

/** Kinds ranked by the collation, the same rank for kinds it holds equal. */
function kindRanks(kinds: string[]): Int32Array {
  const distinct = [...new Set(kinds)].sort(compareNames);
  const rankOf = new Map<string, number>();
  distinct.forEach((k, i) =>
    rankOf.set(k, i > 0 && compareNames(distinct[i - 1], k) === 0 ? rankOf.get(distinct[i - 1])! : i),
  );
  return Int32Array.from(kinds, (k) => rankOf.get(k)!);
}

function comparator(c: RowColumns, sort: Sort, { nameRank, key }: Keys): (a: number, b: number) => number {
  const sign = sort.ascending ? 1 : -1;
  const dir = (a: number, b: number) => Number(c.isDir(b)) - Number(c.isDir(a));
  switch (sort.key) {
    case "name":
      return (a, b) => dir(a, b) || sign * (nameRank[a] - nameRank[b]) || a - b;
    case "kind":
      return (a, b) => dir(a, b) || sign * (key![a] - key![b] || nameRank[a] - nameRank[b]) || a - b;
    default:
      return (a, b) => dir(a, b) || sign * (key![a] - key![b]) || a - b;
  }
}

function sortKey(sort: Sort, c: RowColumns) {
  switch (sort.key) {
    case "modified":
      return (i: number) => c.modified(i) ?? 0;
    case "size":
      return (i: number) => c.size(i) ?? -1;
    default:
      return null;
  }
}

const kindAt = (c: RowColumns) => (i: number) => kindOf({ name: c.name(i), isDir: c.isDir(i) });

function orderedAtOnce(entries: SftpEntry[], sort: Sort): SftpEntry[] {
  const c = columnsOf(entries);
  c.readingAll();
  const nameRank = nameRanks(c);
  const numeric = sortKey(sort, c);
  const rows = Array.from({ length: c.length }, (_, i) => i);
  const key = numeric ? Float64Array.from(rows, numeric) : sort.key === "kind" ? kindRanks(rows.map(kindAt(c))) : null;
  const order = rows.sort(comparator(c, sort, { nameRank, key }));
  return rowsAt(entries, order);
}

async function orderedInSlices(entries: SftpEntry[], sort: Sort, slicer: Slicer): Promise<SftpEntry[]> {
  const c = columnsOf(entries);
  c.readingAll();
  const nameRank = await nameRanksInSlices(c, slicer);
  const numeric = sortKey(sort, c);
  const rows = Array.from({ length: c.length }, (_, i) => i);
  let key: Float64Array | Int32Array | null = null;
  if (numeric) key = Float64Array.from(await mapInSlices(rows, numeric, slicer));
  else if (sort.key === "kind") key = kindRanks(await mapInSlices(rows, kindAt(c), slicer));
  const order = await sortInSlices(rows, comparator(c, sort, { nameRank, key }), slicer);
  if (isPacked(entries)) return rowsAt(entries, order);
  return mapInSlices(order, (i) => entries[i], slicer);
}

/** What picks the rows shown of a listing. */
export interface ShownBy {
  showHidden: boolean;
  filter: string;
}

/** Whether `shownOf` shows a row of this name: its test for one row. */
export function nameShown(name: string, { showHidden, filter }: ShownBy): boolean {
  if (!showHidden && name.startsWith(".")) return false;
  const needle = filter.trim().toLowerCase();
  return needle === "" || name.toLowerCase().includes(needle);
}

/** Lower-case names, worked out once per listing for the filter. */
const lowerNames = new WeakMap<SftpEntry[], string[]>();

/** The rows shown of `ordered`: hidden names and the filter applied, order kept. */
export function shownOf(ordered: SftpEntry[], { showHidden, filter }: ShownBy): SftpEntry[] {
  const needle = filter.trim().toLowerCase();
  if (showHidden && needle === "") return ordered;
  if (needle === "") return withoutDotFiles(ordered);
  if (isPacked(ordered)) return shownPacked(ordered, showHidden, needle);
  let lower = lowerNames.get(ordered);
  if (!lower) {
    lower = ordered.map((e) => e.name.toLowerCase());
    lowerNames.set(ordered, lower);
  }
  const out: SftpEntry[] = [];
  for (let i = 0; i < ordered.length; i++) {
    const e = ordered[i];
    if ((showHidden || !e.name.startsWith(".")) && lower[i].includes(needle)) out.push(e);
  }
  return out;
}

/** `shownOf` for a packed listing: the same rows, picked by their columns, no entry made. */
function shownPacked(ordered: SftpEntry[], showHidden: boolean, needle: string): SftpEntry[] {
  const c = columnsOf(ordered);
  const hit = c.matching(needle);
  const picks: number[] = [];
  for (let k = 0; k < c.length; k++) if ((showHidden || !c.dotted(k)) && hit[k]) picks.push(k);
  return picks.length === c.length ? ordered : rowsAt(ordered, picks);
}
