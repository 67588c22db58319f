// The files sidebar's rules: paths, the typed `cd`, what a listing shows, the
// crumbs, and where the menu and the column may go.
import type { Listing } from "../../api";
import { joinPath } from "../../ui/fileText";
import { shownOf, type Rows } from "../../ui/listingRows";

/** Trailing "/" removed, then the last part; "/" when nothing is left. */
export function parentPath(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  const cut = trimmed.lastIndexOf("/");
  const parent = cut < 0 ? "" : trimmed.slice(0, cut);
  return parent === "" ? "/" : parent;
}

/** One word for a POSIX shell. */
export function shellQuote(text: string): string {
  return `'${text.replaceAll("'", "'\\''")}'`;
}

/** C0, DEL and C1. */
function isControl(code: number): boolean {
  return code <= 0x1f || (code >= 0x7f && code <= 0x9f);
}

// A shell's line editor acts on control characters as they are typed, before
// any quoting: Ctrl-U inside a folder's name would discard the `cd` typed so far.
/** The line typed into the shell for a sidebar move, or null when the path holds a control character. */
export function cdLine(path: string): string | null {
  for (let i = 0; i < path.length; i++) if (isControl(path.charCodeAt(i))) return null;
  return `cd ${shellQuote(path)}\n`;
}

export const syncCdSkipped = "sync cd skipped: path holds a control character";

/** The rows shown of a listing in its listing order `byName`: folders first, then by name, dot-files left out. */
export const sidebarRows = (listing: Listing, byName: Uint32Array): Rows =>
  shownOf(listing, byName, { showHidden: false, filter: "" });

export interface Crumb {
  label: string;
  path: string;
}

/** "/" and then one crumb per part of the path. */
export function crumbsOf(path: string): Crumb[] {
  const parts = path.split("/").filter((p) => p !== "");
  return [
    { label: "/", path: "/" },
    ...parts.map((label, i) => ({ label, path: `/${parts.slice(0, i + 1).join("/")}` })),
  ];
}

/** Where a typed path leads: absolute as typed, else below the shown folder; null for blanks. */
export function typedTarget(text: string, shown: string | null): string | null {
  const t = text.trim();
  if (t === "") return null;
  return t.startsWith("/") ? t : joinPath(shown ?? "/", t);
}

export const sidebarWidth = { initial: 240, min: 160, max: 480 };

export function clampWidth(width: number): number {
  return Math.min(sidebarWidth.max, Math.max(sidebarWidth.min, width));
}

export const longPressMs = 500;
