// The orders the file views show a listing in, as permutations of its rows'
// indexes: folders first, then by name in the locale's collation (the
// listing order), or by modification time, size or kind. The same code runs
// on the page's thread for a small listing and on the order worker for a
// large one (listingOrder.ts).
import type { Listing, ListingPiece, SftpEntry } from "../api";
import { kindOf } from "./fileText";

/**
 * Names in the locale's collation. Without locales or options `localeCompare`
 * is the default `Intl.Collator`'s compare, and both engines take it by a
 * faster path: a million names sorted in half the time.
 */
export const compareNames = (a: string, b: string) => a.localeCompare(b);

/** Folders first, then by name: the listing order, for entries at hand. */
export const folderThenName = (a: Pick<SftpEntry, "name" | "isDir">, b: Pick<SftpEntry, "name" | "isDir">) =>
  Number(b.isDir) - Number(a.isDir) || compareNames(a.name, b.name);

/** The keys other than the name a pane sorts by. */
export type RowKey = "modified" | "size" | "kind";

/**
 * Sorted runs of rows merged as they come, as a binary counter carries: a
 * run is merged with the one before it once that is no longer than twice
 * its size, so most of the work is done while the rest arrives and little
 * is left for the end. Equal rows keep their order of arrival.
 */
export class OrderRuns {
  private readonly runs: Uint32Array[] = [];

  constructor(private readonly compare: (a: number, b: number) => number) {}

  /** Takes the rows `from` to `to` - 1. */
  add(from: number, to: number): void {
    if (to <= from) return;
    const run = new Uint32Array(to - from);
    for (let i = 0; i < run.length; i++) run[i] = from + i;
    this.runs.push(run.sort(this.compare));
    const { runs } = this;
    while (runs.length > 1 && runs[runs.length - 2].length <= 2 * runs[runs.length - 1].length) {
      const last = runs.pop()!;
      runs.push(this.merged(runs.pop()!, last));
    }
  }

  /** Every row taken, in order. */
  done(): Uint32Array {
    const { runs } = this;
    while (runs.length > 1) {
      const last = runs.pop()!;
      runs.push(this.merged(runs.pop()!, last));
    }
    return runs.pop() ?? new Uint32Array(0);
  }

  private merged(a: Uint32Array, b: Uint32Array): Uint32Array {
    const { compare } = this;
    const out = new Uint32Array(a.length + b.length);
    let i = 0;
    let j = 0;
    let k = 0;
    while (i < a.length && j < b.length) out[k++] = compare(a[i], b[j]) <= 0 ? a[i++] : b[j++];
    out.set(a.subarray(i), k);
    out.set(b.subarray(j), k + a.length - i);
    return out;
  }
}

/** The listing order of rows that come in pieces: each name decoded once as it comes. */
export class NameOrder {
  private readonly names: string[] = [];
  /** 1 for a folder. */
  private readonly dirs: number[] = [];
  private readonly runs: OrderRuns;

  constructor() {
    const { names, dirs } = this;
    this.runs = new OrderRuns((a, b) => dirs[b] - dirs[a] || compareNames(names[a], names[b]) || a - b);
  }

  add(piece: ListingPiece): void {
    const from = this.names.length;
    for (let k = 0; k < piece.count; k++) {
      this.names.push(piece.name(k));
      this.dirs.push(piece.isDir(k) ? 1 : 0);
    }
    this.runs.add(from, this.names.length);
  }

  done(): Uint32Array {
    return this.runs.done();
  }
}

/** The listing order of a whole listing. */
export function nameOrderOf(listing: Listing): Uint32Array {
  const order = new NameOrder();
  for (const piece of listing.pieces) order.add(piece);
  return order.done();
}

/**
 * The listing order with names descending: folders still first. Names the
 * collation holds equal keep no order of their own.
 */
export function namesDescending(listing: Listing, byName: Uint32Array): Uint32Array {
  const out = new Uint32Array(byName.length);
  let folders = 0;
  while (folders < byName.length && listing.isDir(byName[folders])) folders++;
  for (let k = 0; k < folders; k++) out[k] = byName[folders - 1 - k];
  for (let k = folders; k < byName.length; k++) out[k] = byName[byName.length - 1 - (k - folders)];
  return out;
}

/** Where each row stands in the listing order. */
export function ranksOf(byName: Uint32Array): Uint32Array {
  const rank = new Uint32Array(byName.length);
  for (let k = 0; k < byName.length; k++) rank[byName[k]] = k;
  return rank;
}

/** Kinds ranked by the collation, the same rank for kinds it holds equal. */
function kindRanks(kinds: string[]): Float64Array {
  const distinct = [...new Set(kinds)].sort(compareNames);
  const rankOf = new Map<string, number>();
  distinct.forEach((k, i) =>
    rankOf.set(k, i > 0 && compareNames(distinct[i - 1], k) === 0 ? rankOf.get(distinct[i - 1])! : i),
  );
  return Float64Array.from(kinds, (k) => rankOf.get(k)!);
}

/** Each row's value of `key`: none counts as 0 for a time, as -1 for a size. */
function keyColumn(listing: Listing, key: RowKey): Float64Array {
  const out = new Float64Array(listing.count);
  if (key === "kind")
    return kindRanks(Array.from(out, (_, i) => kindOf({ name: listing.name(i), isDir: listing.isDir(i) })));
  let i = 0;
  for (const piece of listing.pieces)
    for (let k = 0; k < piece.count; k++, i++)
      out[i] = key === "size" ? (piece.size(k) ?? -1) : (piece.modified(k) ?? 0);
  return out;
}

/**
 * The order by `key`: folders first; descending reverses the key's order
 * but keeps folders first. Rows of one key follow the listing order (`rank`,
 * from `ranksOf`), by kind in the key's direction.
 */
export function keyedOrder(listing: Listing, rank: Uint32Array, key: RowKey, ascending: boolean): Uint32Array {
  const value = keyColumn(listing, key);
  const sign = ascending ? 1 : -1;
  const dirs = new Uint8Array(listing.count);
  for (let i = 0; i < listing.count; i++) dirs[i] = Number(listing.isDir(i));
  const tie = key === "kind" ? sign : 1;
  const order = new Uint32Array(listing.count);
  for (let i = 0; i < order.length; i++) order[i] = i;
  return order.sort((a, b) => dirs[b] - dirs[a] || sign * (value[a] - value[b]) || tie * (rank[a] - rank[b]));
}
