// The SFTP view's rules: the sort keys (the rows' order is in rowOrder.ts), selection
// clicks, the path bar's crumbs and typed paths, and the texts of the tab,
// the delete dialog and the permissions dialog.
import type { HostEntry, SftpEntry } from "../../api";
import { joinPath } from "../../ui/fileText";
import { folderThenName } from "../../ui/listingOrder";
import { findPath, rowsWherePath } from "../../api/listRows";

/** "folder", the lower-case extension (not of a dot-file), else "file". */
export function kindOf(entry: Pick<SftpEntry, "name" | "isDir">): string {
  if (entry.isDir) return "folder";
  const dot = entry.name.lastIndexOf(".");
  return dot > 0 ? entry.name.slice(dot + 1).toLowerCase() : "file";
}

export type SortKey = "name" | "modified" | "size" | "kind";
export interface Sort {
  key: SortKey;
  ascending: boolean;
}
export const defaultSort: Sort = { key: "name", ascending: true };

/** A click on a column heading: that column ascending, or the other direction when it sorts already. */
export function nextSort(sort: Sort, key: SortKey): Sort {
  return sort.key === key ? { key, ascending: !sort.ascending } : { key, ascending: true };
}

export interface Selection {
  /** Selected entries by path: a click and the selected entries cost what is selected, not the listing's length. */
  paths: ReadonlyMap<string, SftpEntry>;
  anchor: string | null;
}
export const noSelection: Selection = { paths: new Map(), anchor: null };

export interface RowClick {
  shift: boolean;
  /** Ctrl or the Command key. */
  toggle: boolean;
}

const byPath = (entries: SftpEntry[]) => new Map(entries.map((e) => [e.path, e]));

/** The shown rows from the anchor to `entry`, or null when either is not shown. */
function rangeTo(sel: Selection, shown: SftpEntry[], entry: SftpEntry): Map<string, SftpEntry> | null {
  if (sel.anchor === null) return null;
  const from = findPath(shown, (p) => p === sel.anchor);
  const to = from >= 0 ? findPath(shown, (p) => p === entry.path) : -1;
  if (to < 0) return null;
  const [lo, hi] = from < to ? [from, to] : [to, from];
  return byPath(shown.slice(lo, hi + 1));
}

/** The selection after a click on the row of `entry`, among the rows shown. */
export function clickRow(sel: Selection, shown: SftpEntry[], entry: SftpEntry, { shift, toggle }: RowClick): Selection {
  const range = shift ? rangeTo(sel, shown, entry) : null;
  if (range) return { paths: range, anchor: sel.anchor };
  const { path } = entry;
  let paths: Map<string, SftpEntry>;
  if (toggle) {
    paths = new Map(sel.paths);
    if (!paths.delete(path)) paths.set(path, entry);
  } else {
    paths = sel.paths.size === 1 && sel.paths.has(path) ? new Map<string, SftpEntry>() : new Map([[path, entry]]);
  }
  return { paths, anchor: shift ? sel.anchor : path };
}

/** The keyboard's mark moved onto the row of `entry`: the row alone, or with Shift every row from the anchor to it. */
export function selectByKey(sel: Selection, shown: SftpEntry[], entry: SftpEntry, extend: boolean): Selection {
  const range = extend ? rangeTo(sel, shown, entry) : null;
  if (range) return { paths: range, anchor: sel.anchor };
  return { paths: new Map([[entry.path, entry]]), anchor: entry.path };
}

/** A right-click on a row: the row alone unless it is selected already. */
export function rightClickRow(sel: Selection, entry: SftpEntry): Selection {
  return sel.paths.has(entry.path) ? sel : { paths: new Map([[entry.path, entry]]), anchor: sel.anchor };
}

/** Every row shown, keeping the anchor. */
export function selectAll(sel: Selection, shown: SftpEntry[]): Selection {
  return { paths: byPath(shown), anchor: sel.anchor };
}

/** After listing the same directory again: the selection of the paths still there, as listed now. */
export function keepSelection(sel: Selection, entries: SftpEntry[]): Selection {
  if (sel.paths.size === 0) return sel;
  return { paths: byPath(rowsWherePath(entries, (p) => sel.paths.has(p))), anchor: sel.anchor };
}

/** Up to this many selected entries are put in order by themselves; more are picked out of the listing. */
const orderSelectedBelow = 4096;

/** The entries of the listing (in listing order, `entries`) that are selected, in that order. */
export function selectedEntries(entries: SftpEntry[], sel: Selection): SftpEntry[] {
  if (sel.paths.size === 0) return [];
  if (sel.paths.size >= orderSelectedBelow) return rowsWherePath(entries, (p) => sel.paths.has(p));
  return [...sel.paths.values()].sort(folderThenName);
}

/** Octal digits as chmod reads them; null for no digit, a negative number or one above 7777. */
export function parseOctalMode(text: string): number | null {
  const m = /^\s*([+-]?)([0-7]+)/.exec(text);
  if (!m) return null;
  const n = parseInt(m[2], 8) * (m[1] === "-" ? -1 : 1);
  return n < 0 || n > 0o7777 ? null : n;
}

const trimSlashes = (p: string) => p.replace(/\/+$/, "");

/** Whether path is the root or below it. */
export function isInside(path: string, root: string): boolean {
  const r = trimSlashes(root);
  const p = trimSlashes(path);
  if (r === "") return path.startsWith("/");
  return p === r || p.startsWith(`${r}/`);
}

export interface Crumb {
  label: string;
  path: string;
}

/** The path bar's crumbs; with a local root, none outside it and no "/". */
export function crumbsOf(cwd: string | null, localRoot: string | null): Crumb[] {
  const parts = (cwd ?? "/").split("/").filter((p) => p !== "");
  const crumbs: Crumb[] = localRoot === null ? [{ label: "/", path: "/" }] : [];
  parts.forEach((part, i) => {
    const path = `/${parts.slice(0, i + 1).join("/")}`;
    if (localRoot === null || isInside(path, localRoot)) crumbs.push({ label: part, path });
  });
  return crumbs;
}

/** Where a typed path leads: null for nothing typed; a relative one is joined to cwd. */
export function typedPathTarget(text: string, cwd: string | null): string | null {
  const t = text.trim();
  if (t === "") return null;
  if (t.startsWith("/") || /^[A-Za-z]:[\\/]/.test(t)) return t;
  return joinPath(cwd ?? "/", t);
}

/** The tab's title from its panes' labels (none for a picker). */
export function tabTitle(labels: (string | null)[]): string {
  const shown = labels.filter((l): l is string => l !== null && l !== "");
  return shown.length ? shown.join(" ↔ ") : "SFTP";
}

/** The delete dialog's hint for the selected names. */
export function deleteHint(names: string[]): string {
  const more = names.length > 5 ? ` and ${names.length - 5} more` : "";
  return `${names.slice(0, 5).join(", ")}${more}. Folders are deleted recursively.`;
}

/** The folder a path lies in: "/" for a first-level path or one without "/". */
export function folderOf(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash <= 0 ? "/" : path.slice(0, slash);
}

/** The last part of a path (all of it without a "/"). */
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/** The left pane's share of the width, in percent, for the divider at clientX. */
export function splitShare(clientX: number, left: number, width: number): number {
  if (width <= 0) return 50;
  return Math.min(80, Math.max(20, ((clientX - left) / width) * 100));
}

/** The picker's hosts: those whose name, address or user name holds the trimmed search, in any case. */
export function pickerHosts(hosts: HostEntry[], search: string): HostEntry[] {
  const needle = search.trim().toLowerCase();
  if (needle === "") return hosts;
  return hosts.filter((h) => [h.name, h.host, h.username].some((f) => f.toLowerCase().includes(needle)));
}
