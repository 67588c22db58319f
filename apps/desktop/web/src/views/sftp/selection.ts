// A pane's selection: rows clicked, Shift-clicked, reached by the keys or
// taken by Select All, kept when the folder is listed again, and the selected
// entries in listing order. A click costs what is selected; Select All holds
// the rule that showed the rows, not an entry per row, so that on a million
// rows it and what reads it next do not hold the page's thread.
import type { SftpEntry } from "../../api";
import { columnsOf, findPath, rowsAt, rowsWhere, rowsWherePath, samePaths, type RowColumns } from "../../api/listRows";
import { folderThenName } from "../../ui/listingOrder";
import { nameShown, shownOf, type ShownBy } from "./rowOrder";

/** Select All's rows: those of `entries` the hidden-files flag and the filter showed then, less `except`. */
export interface EveryShown extends ShownBy {
  entries: SftpEntry[];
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

const byPath = (entries: SftpEntry[]) => new Map(entries.map((e) => [e.path, e]));

/** Whether `every` selects the row of this path and name (a row of its listing). */
const inEvery = (every: EveryShown | undefined, path: string, name: string) =>
  every !== undefined && !every.except.has(path) && nameShown(name, every);

/** Whether the row of `entry` (a row of the listing the selection was kept for) is selected. */
export function isSelected(sel: Selection, entry: SftpEntry): boolean {
  return sel.paths.has(entry.path) || inEvery(sel.every, entry.path, entry.name);
}

export const selectedCount = (sel: Selection) => sel.paths.size + (sel.every?.count ?? 0);
export const nothingSelected = (sel: Selection) => sel.paths.size === 0 && !sel.every;

/** The position of the first selected row of `rows`, or -1; no entry made on the way. */
export function firstSelected(sel: Selection, rows: SftpEntry[]): number {
  if (selectedCount(sel) === 0) return -1;
  if (!sel.every) return findPath(rows, (p) => sel.paths.has(p));
  const c = columnsOf(rows);
  for (let k = 0; k < c.length; k++) if (selectedAt(sel, c, k)) return k;
  return -1;
}

const selectedAt = (sel: Selection, c: RowColumns, k: number) => {
  const path = c.path(k);
  return sel.paths.has(path) || inEvery(sel.every, path, c.name(k));
};

/** The shown rows from the anchor to `entry`, or null when either is not shown. */
function rangeTo(sel: Selection, shown: SftpEntry[], entry: SftpEntry): Map<string, SftpEntry> | null {
  if (sel.anchor === null) return null;
  const from = findPath(shown, (p) => p === sel.anchor);
  const to = from >= 0 ? findPath(shown, (p) => p === entry.path) : -1;
  if (to < 0) return null;
  const [lo, hi] = from < to ? [from, to] : [to, from];
  return byPath(shown.slice(lo, hi + 1));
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
export function clickRow(sel: Selection, shown: SftpEntry[], entry: SftpEntry, { shift, toggle }: RowClick): Selection {
  const range = shift ? rangeTo(sel, shown, entry) : null;
  if (range) return { paths: range, anchor: sel.anchor };
  const { path } = entry;
  const anchor = shift ? sel.anchor : path;
  if (toggle) return { ...toggled(sel, entry), anchor };
  const only = selectedCount(sel) === 1 && isSelected(sel, entry);
  return { paths: only ? new Map<string, SftpEntry>() : new Map([[path, entry]]), anchor };
}

/** The keyboard's mark moved onto the row of `entry`: the row alone, or with Shift every row from the anchor to it. */
export function selectByKey(sel: Selection, shown: SftpEntry[], entry: SftpEntry, extend: boolean): Selection {
  const range = extend ? rangeTo(sel, shown, entry) : null;
  if (range) return { paths: range, anchor: sel.anchor };
  return { paths: new Map([[entry.path, entry]]), anchor: entry.path };
}

/** A right-click on a row: the row alone unless it is selected already. */
export function rightClickRow(sel: Selection, entry: SftpEntry): Selection {
  return isSelected(sel, entry) ? sel : { paths: new Map([[entry.path, entry]]), anchor: sel.anchor };
}

/**
 * Every row shown, keeping the anchor. With `by`, the shown rows are
 * `shownOf(by.entries, by)` in some order and are held as that rule.
 */
export function selectAll(sel: Selection, shown: SftpEntry[], by?: ShownBy & { entries: SftpEntry[] }): Selection {
  if (!by) return { paths: byPath(shown), anchor: sel.anchor };
  const { entries, showHidden, filter } = by;
  return {
    paths: new Map(),
    every: { entries, showHidden, filter, except: new Map(), count: shown.length },
    anchor: sel.anchor,
  };
}

/** `every` for a new listing of its folder: the same rows still there, no row new to it. */
function everyIn(every: EveryShown, entries: SftpEntry[]): EveryShown {
  if (samePaths(every.entries, entries)) return { ...every, entries };
  return everyAlongside(every, entries) ?? everyBySet(every, entries);
}

/**
 * `everyIn` by walking both listings side by side in their order (folders
 * first, then by name): a name is new or gone where they part; null where
 * names the collation holds equal leave the order no answer.
 */
function everyAlongside(every: EveryShown, entries: SftpEntry[]): EveryShown | null {
  const [before, after] = [columnsOf(every.entries), columnsOf(entries)];
  before.readingAll();
  after.readingAll();
  const except = new Map(every.except);
  let count = every.count;
  const gone = (i: number) => {
    if (!except.delete(before.path(i)) && nameShown(before.name(i), every)) count--;
  };
  let i = 0;
  for (let j = 0; j < after.length; j++) {
    const row = { name: after.name(j), isDir: after.isDir(j) };
    let same = false;
    while (i < before.length) {
      const old = { name: before.name(i), isDir: before.isDir(i) };
      same = old.name === row.name && old.isDir === row.isDir;
      const order = same ? 0 : folderThenName(old, row);
      if (same || order > 0) break;
      if (order === 0) return null;
      gone(i++);
    }
    if (same) i++;
    else if (nameShown(row.name, every)) except.set(after.path(j), entries[j]);
  }
  while (i < before.length) gone(i++);
  return { ...every, entries, except, count };
}

/** `everyIn` by the paths of the listing before. */
function everyBySet(every: EveryShown, entries: SftpEntry[]): EveryShown {
  const before = columnsOf(every.entries);
  before.readingAll();
  const was = new Set<string>();
  for (let k = 0; k < before.length; k++) was.add(before.path(k));
  const c = columnsOf(entries);
  c.readingAll();
  const except = new Map<string, SftpEntry>();
  let count = 0;
  for (let k = 0; k < c.length; k++) {
    if (!nameShown(c.name(k), every)) continue;
    const path = c.path(k);
    if (was.has(path) && !every.except.has(path)) count++;
    else except.set(path, entries[k]);
  }
  return { ...every, entries, except, count };
}

/** After listing the same directory again: the selection of the paths still there, as listed now. */
export function keepSelection(sel: Selection, entries: SftpEntry[]): Selection {
  if (nothingSelected(sel)) return sel;
  const paths = sel.paths.size === 0 ? sel.paths : byPath(rowsWherePath(entries, (p) => sel.paths.has(p)));
  return { paths, every: sel.every && everyIn(sel.every, entries), anchor: sel.anchor };
}

/** Up to this many selected entries are put in order by themselves; more are picked out of the listing. */
const orderSelectedBelow = 4096;

/** The entries of the listing (in listing order, `entries`) that are selected, in that order. */
export function selectedEntries(entries: SftpEntry[], sel: Selection): SftpEntry[] {
  const { paths, every } = sel;
  if (selectedCount(sel) === 0) return [];
  if (!every) {
    if (paths.size >= orderSelectedBelow) return rowsWherePath(entries, (p) => paths.has(p));
    return [...paths.values()].sort(folderThenName);
  }
  // Select All alone: its rows as the listing shows them, no entry made; a few unselected found by halving.
  const shown = shownOf(entries, every);
  if (paths.size === 0 && every.except.size === 0) return shown;
  const at = paths.size === 0 && every.except.size < orderSelectedBelow ? placesOf(shown, every.except) : null;
  if (at) return rowsAt(shown, allBut(shown.length, at));
  return rowsWhere(entries, (c, k) => selectedAt(sel, c, k));
}

/** Up to `n` of the selected entries, the first in listing order; after Select All, no more rows read than that. */
export function firstSelectedEntries(entries: SftpEntry[], sel: Selection, n: number): SftpEntry[] {
  const { every } = sel;
  if (!every || sel.paths.size > 0) return selectedEntries(entries, sel).slice(0, n);
  const shown = shownOf(entries, every);
  const first: SftpEntry[] = [];
  for (let k = 0; k < shown.length && first.length < n; k++) if (!every.except.has(shown[k].path)) first.push(shown[k]);
  return first;
}

/** The places of `these` among `rows` (in listing order), rising; null where one is not among them. */
function placesOf(rows: SftpEntry[], these: ReadonlyMap<string, SftpEntry>): Int32Array | null {
  const at = new Int32Array(these.size);
  let n = 0;
  for (const e of these.values()) {
    let [lo, hi] = [0, rows.length];
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (folderThenName(rows[mid], e) < 0) lo = mid + 1;
      else hi = mid;
    }
    // Past the names the collation holds equal to it.
    while (lo < rows.length && rows[lo].path !== e.path && folderThenName(rows[lo], e) === 0) lo++;
    if (lo >= rows.length || rows[lo].path !== e.path) return null;
    at[n++] = lo;
  }
  return at.sort();
}

/** 0 to `count` - 1 but the rising places `at`. */
function allBut(count: number, at: Int32Array): Int32Array {
  const picks = new Int32Array(count - at.length);
  let [j, n] = [0, 0];
  for (let k = 0; k < count; k++) {
    if (j < at.length && at[j] === k) j++;
    else picks[n++] = k;
  }
  return picks;
}
