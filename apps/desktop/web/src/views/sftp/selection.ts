// A pane's selection: rows clicked, Shift-clicked, reached by the keys or
// taken by Select All, kept when the folder is listed again, and the selected
// entries in listing order. A click costs what is selected; Select All holds
// the rule that showed the rows, not an entry per row, so that on a million
// rows it and what reads it next do not hold the page's thread.
import type { Listing, SftpEntry } from "../../api";
import { nameShown, Rows, type RowList, type ShownBy } from "../../ui/listingRows";
import { folderThenName } from "../../ui/rowOrders";

/** Select All's rows: those of `listing` the hidden-files flag and the filter showed then, less `except`. */
export interface EveryShown extends ShownBy {
  listing: Listing;
  /** Such rows not selected, by path: unselected since, or new to a later listing. */
  except: ReadonlyMap<string, SftpEntry>;
  /** How many rows it selects. */
  count: number;
}

export interface Selection {
  /** Selected entries by path, beside `every`'s rows. */
  paths: ReadonlyMap<string, SftpEntry>;
  /** After Select All. */
  every?: EveryShown;
  anchor: string | null;
}
export const noSelection: Selection = { paths: new Map(), anchor: null };

export interface RowClick {
  shift: boolean;
  /** Ctrl or the Command key. */
  toggle: boolean;
}

/** Up to this many paths are looked for one by one; more in one pass over the listing. */
const lookedForAlone = 16;

const byPath = (rows: RowList) => {
  const paths = new Map<string, SftpEntry>();
  for (let k = 0; k < rows.count; k++) paths.set(rows.row(k).path, rows.row(k));
  return paths;
};

/** Whether `every` selects the row of this path and name (a row of its listing). */
const inEvery = (every: EveryShown | undefined, path: string, name: string) =>
  every !== undefined && !every.except.has(path) && nameShown(name, every);

/** Whether the row of `entry` (a row of the listing the selection was kept for) is selected. */
export function isSelected(sel: Selection, entry: SftpEntry): boolean {
  return sel.paths.has(entry.path) || inEvery(sel.every, entry.path, entry.name);
}

export const selectedCount = (sel: Selection) => sel.paths.size + (sel.every?.count ?? 0);
export const nothingSelected = (sel: Selection) => sel.paths.size === 0 && !sel.every;

/** Whether row `i` of `listing` (the listing the selection was kept for) is selected. */
function selectedAt({ every, paths }: Selection, listing: Listing, i: number): boolean {
  if (every && nameShown(listing.name(i), every) && (every.except.size === 0 || !every.except.has(listing.path(i))))
    return true;
  return paths.size > 0 && paths.has(listing.path(i));
}

/** The position of the first selected row of `rows`, or -1. */
export function firstSelected(sel: Selection, rows: Rows): number {
  if (selectedCount(sel) === 0) return -1;
  if (!sel.every && sel.paths.size <= lookedForAlone) {
    const at = [...sel.paths.keys()].map((p) => rows.indexOf(p)).filter((k) => k >= 0);
    return at.length ? Math.min(...at) : -1;
  }
  for (let k = 0; k < rows.count; k++) if (selectedAt(sel, rows.listing, rows.at[k])) return k;
  return -1;
}

/** The shown rows from the anchor to `entry`, or null when either is not shown. */
function rangeTo(sel: Selection, shown: Rows, entry: SftpEntry): Map<string, SftpEntry> | null {
  if (sel.anchor === null) return null;
  const from = shown.indexOf(sel.anchor);
  const to = from >= 0 ? shown.indexOf(entry.path) : -1;
  if (to < 0) return null;
  const [lo, hi] = from < to ? [from, to] : [to, from];
  return byPath(shown.pick(Array.from({ length: hi - lo + 1 }, (_, k) => lo + k)));
}

/** The selection with the row of `entry` flipped. */
function toggled(sel: Selection, entry: SftpEntry): Pick<Selection, "paths" | "every"> {
  const { every } = sel;
  const { path } = entry;
  if (every && (every.except.has(path) || inEvery(every, path, entry.name))) {
    const except = new Map(every.except);
    const count = except.delete(path) ? every.count + 1 : (except.set(path, entry), every.count - 1);
    return { paths: sel.paths, every: { ...every, except, count } };
  }
  const paths = new Map(sel.paths);
  if (!paths.delete(path)) paths.set(path, entry);
  return { paths, every };
}

/** The selection after a click on the row of `entry`, among the rows shown. */
export function clickRow(sel: Selection, shown: Rows, entry: SftpEntry, { shift, toggle }: RowClick): Selection {
  const range = shift ? rangeTo(sel, shown, entry) : null;
  if (range) return { paths: range, anchor: sel.anchor };
  const { path } = entry;
  const anchor = shift ? sel.anchor : path;
  if (toggle) return { ...toggled(sel, entry), anchor };
  const only = selectedCount(sel) === 1 && isSelected(sel, entry);
  return { paths: only ? new Map<string, SftpEntry>() : new Map([[path, entry]]), anchor };
}

/** The keyboard's mark moved onto the row of `entry`: the row alone, or with Shift every row from the anchor to it. */
export function selectByKey(sel: Selection, shown: Rows, entry: SftpEntry, extend: boolean): Selection {
  const range = extend ? rangeTo(sel, shown, entry) : null;
  if (range) return { paths: range, anchor: sel.anchor };
  return { paths: new Map([[entry.path, entry]]), anchor: entry.path };
}

/** A right-click on a row: the row alone unless it is selected already. */
export function rightClickRow(sel: Selection, entry: SftpEntry): Selection {
  return isSelected(sel, entry) ? sel : { paths: new Map([[entry.path, entry]]), anchor: sel.anchor };
}

/**
 * Every row shown, keeping the anchor. With `by`, the shown rows are those
 * of `by.listing` that `by` shows, and are held as that rule.
 */
export function selectAll(sel: Selection, shown: Rows, by?: ShownBy & { listing: Listing }): Selection {
  if (!by) return { paths: byPath(shown), anchor: sel.anchor };
  const { listing, showHidden, filter } = by;
  return {
    paths: new Map(),
    every: { listing, showHidden, filter, except: new Map(), count: shown.count },
    anchor: sel.anchor,
  };
}

/** Every path of `listing`. */
function pathsOf(listing: Listing): Set<string> {
  const paths = new Set<string>();
  for (let i = 0; i < listing.count; i++) paths.add(listing.path(i));
  return paths;
}

/** `every` for a new listing of its folder: the same rows still there, no row new to it. */
function everyIn(every: EveryShown, listing: Listing): EveryShown {
  const was = pathsOf(every.listing);
  const except = new Map<string, SftpEntry>();
  let count = 0;
  for (let i = 0; i < listing.count; i++) {
    if (!nameShown(listing.name(i), every)) continue;
    const path = listing.path(i);
    if (was.has(path) && !every.except.has(path)) count++;
    else except.set(path, listing.row(i));
  }
  return { ...every, listing, except, count };
}

/** The entries of `listing` whose paths are among `paths`. */
function entriesAt(listing: Listing, paths: ReadonlyMap<string, SftpEntry>): Map<string, SftpEntry> {
  const found = new Map<string, SftpEntry>();
  if (paths.size <= lookedForAlone) {
    for (const p of paths.keys()) {
      const i = listing.indexOf(p);
      if (i >= 0) found.set(p, listing.row(i));
    }
  } else {
    for (let i = 0; i < listing.count; i++) if (paths.has(listing.path(i))) found.set(listing.path(i), listing.row(i));
  }
  return found;
}

/** After listing the same directory again: the selection of the paths still there, as listed now. */
export function keepSelection(sel: Selection, listing: Listing): Selection {
  if (nothingSelected(sel)) return sel;
  const paths = sel.paths.size === 0 ? sel.paths : entriesAt(listing, sel.paths);
  return { paths, every: sel.every && everyIn(sel.every, listing), anchor: sel.anchor };
}

/**
 * The selected rows of `listing` in its listing order `byName`, picked out
 * when a row is first read: a drag or a menu of a million rows reads the
 * count alone.
 */
export function selectedEntries(listing: Listing, byName: Uint32Array, sel: Selection): RowList {
  let rows: RowList | null = null;
  const picked = (): RowList => {
    if (rows) return rows;
    const { paths, every } = sel;
    if (!every && paths.size <= lookedForAlone) {
      const entries = [...paths.values()].sort(folderThenName);
      return (rows = { count: entries.length, row: (k) => entries[k] });
    }
    const at: number[] = [];
    for (let k = 0; k < byName.length; k++) if (selectedAt(sel, listing, byName[k])) at.push(byName[k]);
    return (rows = new Rows(listing, Uint32Array.from(at)));
  };
  return { count: selectedCount(sel), row: (k) => picked().row(k) };
}

/** Up to `n` of the selected entries, the first in listing order; no more rows read than that. */
export function firstSelectedEntries(listing: Listing, byName: Uint32Array, sel: Selection, n: number): SftpEntry[] {
  const { paths, every } = sel;
  if (!every && paths.size <= lookedForAlone) return [...paths.values()].sort(folderThenName).slice(0, n);
  const first: SftpEntry[] = [];
  for (let k = 0; k < byName.length && first.length < n; k++)
    if (selectedAt(sel, listing, byName[k])) first.push(listing.row(byName[k]));
  return first;
}
