// The SFTP view's rules: the sort keys (the rows' order is in rowOrder.ts; the
// selection in selection.ts), the path bar's crumbs and typed paths, and the
// texts of the tab, the delete dialog and the permissions dialog.
import type { HostEntry } from "../../api";
import { joinPath } from "../../ui/fileText";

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

/** What the delete dialog's hint says after the first five of `count` selected names: how many more, and the rule. */
export function deleteHintEnd(count: number): string {
  const more = count > 5 ? ` and ${count - 5} more` : "";
  return `${more}. Folders are deleted recursively.`;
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
