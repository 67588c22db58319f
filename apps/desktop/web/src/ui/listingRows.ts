// The rows a file view shows of a listing: some of its rows in some order,
// read by position. A view reads the rows it draws or acts on; what passes
// over them all reads the listing's columns.
import { emptyListing, type Listing, type SftpEntry } from "../api";

/** Rows read by position: a view's rows, or entries at hand. */
export interface RowList {
  readonly count: number;
  row(k: number): SftpEntry;
}

export const rowList = (entries: readonly SftpEntry[]): RowList => ({
  count: entries.length,
  row: (k) => entries[k],
});

/** Every row, for a list short enough to hold as entries. */
export const entriesOf = (rows: RowList): SftpEntry[] => Array.from({ length: rows.count }, (_, k) => rows.row(k));

/** Rows of `listing`: row `k` is the listing's row `at[k]`. */
export class Rows implements RowList {
  constructor(
    readonly listing: Listing,
    readonly at: Uint32Array,
  ) {}

  get count(): number {
    return this.at.length;
  }

  row(k: number): SftpEntry {
    return this.listing.row(this.at[k]);
  }

  /** The position of the row whose path is `path`, or -1. */
  indexOf(path: string): number {
    const i = this.listing.indexOf(path);
    return i < 0 ? -1 : this.at.indexOf(i);
  }

  /** The rows at `positions`, in that order. */
  pick(positions: ArrayLike<number>): Rows {
    return new Rows(
      this.listing,
      Uint32Array.from(positions, (k) => this.at[k]),
    );
  }
}

export const noRows = new Rows(emptyListing, new Uint32Array(0));

/** The line a list shows while a listing is under way: with how many entries have come, once some have. */
export const loadingLine = (arriving: number | null) =>
  arriving === null ? "loading…" : `loading… ${arriving.toLocaleString("en-US")}`;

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

/** The rows of `listing` in `order` that `by` shows: hidden names and the filter applied, order kept. */
export function shownOf(listing: Listing, order: Uint32Array, { showHidden, filter }: ShownBy): Rows {
  const needle = filter.trim().toLowerCase();
  if (showHidden && needle === "") return new Rows(listing, order);
  const dotted = showHidden ? null : listing.dottedRows();
  const matching = needle === "" ? null : listing.matching(needle);
  const kept = new Uint32Array(order.length);
  let n = 0;
  for (const i of order) if ((!dotted || !dotted[i]) && (!matching || matching[i])) kept[n++] = i;
  return new Rows(listing, n === order.length ? order : kept.slice(0, n));
}
