// What one pane of an SFTP tab is (picker, local disk or a server's session)
// and the directory it lists, with its history.
import { emptyListing, type HostEntry, type Listing } from "../../api";
import type { SftpPaneState } from "../../store/types";
import { hostTitle } from "../../ui/savedHosts";
import { noSelection, type Selection } from "./selection";
import { baseName } from "./sftpRules";

export type Side = "left" | "right";
export type PaneMode = SftpPaneState["mode"];

/** What a pane showed before it went to the picker. */
export interface SavedPane {
  mode: PaneMode;
  sessionId: number | null;
  hostId: string | null;
  title: string;
  localRoot: string | null;
}

export interface SftpPaneMeta extends SavedPane {
  prev: SavedPane | null;
  connecting: boolean;
  error: string | null;
}

export function freshMeta(mode: PaneMode, prev: SavedPane | null = null): SftpPaneMeta {
  return {
    mode,
    sessionId: null,
    hostId: null,
    localRoot: null,
    title: mode === "local" ? "Local" : "",
    prev,
    connecting: false,
    error: null,
  };
}

export const defaultMode: Record<Side, PaneMode> = { left: "picker", right: "local" };

/** A pane of a new or restored tab: a saved local pane keeps its root and title; anything else is the side's default. */
export function initialMeta(side: Side, saved: SftpPaneState | undefined): SftpPaneMeta {
  if (saved?.mode === "local") {
    return { ...freshMeta("local"), localRoot: saved.localRoot, title: saved.title === "" ? "Local" : saved.title };
  }
  return freshMeta(defaultMode[side]);
}

/** The local disk, or a granted folder of it, keeping what the pane showed before. */
export function localMeta(root: string | null, prev: SavedPane | null): SftpPaneMeta {
  const title = root === null ? "Local" : baseName(root.replace(/\/+$/, "")) || "Local";
  return { ...freshMeta("local", prev), localRoot: root, title };
}

export function remoteMeta(host: HostEntry, sessionId: number, prev: SavedPane | null): SftpPaneMeta {
  return { ...freshMeta("remote", prev), sessionId, hostId: host.id, title: hostTitle(host) };
}

export function savedOf(m: SftpPaneMeta): SavedPane {
  return { mode: m.mode, sessionId: m.sessionId, hostId: m.hostId, title: m.title, localRoot: m.localRoot };
}

/** Into the picker; a picker keeps the pane it came from. */
export function toPicker(m: SftpPaneMeta): SftpPaneMeta {
  return freshMeta("picker", m.mode === "picker" ? m.prev : savedOf(m));
}

/** The picker's Back: the pane it came from, with the same `prev`. */
export function backFromPicker(m: SftpPaneMeta): SftpPaneMeta {
  return m.prev ? { ...m.prev, prev: m.prev, connecting: false, error: null } : m;
}

/** What the store keeps of a pane. */
export function paneState(m: SftpPaneMeta): SftpPaneState {
  return { mode: m.mode, hostId: m.hostId, localRoot: m.localRoot, title: m.title };
}

/** A pane's part of the tab title: none for a picker, "Local" for the disk. */
export function paneLabel(m: SftpPaneMeta): string | null {
  if (m.mode === "picker") return null;
  return m.mode === "local" ? "Local" : m.title;
}

export interface PaneListing {
  cwd: string | null;
  back: string[];
  forward: string[];
  /** As the back end listed them. */
  entries: Listing;
  /** Their listing order: folders first, then by name. */
  byName: Uint32Array;
  /** While a listing arrives, how many of its entries have come. */
  arriving: number | null;
  loading: boolean;
  error: string | null;
  filter: string;
  showHidden: boolean;
  selection: Selection;
}

/** A pane's listing when its mode or session changes; the hidden-files flag stays. */
export function resetListing(l: Pick<PaneListing, "showHidden">): PaneListing {
  return {
    cwd: null,
    back: [],
    forward: [],
    entries: emptyListing,
    byName: new Uint32Array(0),
    arriving: null,
    loading: false,
    error: null,
    filter: "",
    showHidden: l.showHidden,
    selection: noSelection,
  };
}

export function navigated(l: PaneListing, path: string): PaneListing {
  if (l.cwd === path) return l;
  return {
    ...l,
    back: l.cwd !== null ? [...l.back, l.cwd] : l.back,
    forward: [],
    cwd: path,
    selection: noSelection,
  };
}

export function wentBack(l: PaneListing): PaneListing {
  if (l.back.length === 0) return l;
  const cwd = l.back[l.back.length - 1];
  return {
    ...l,
    back: l.back.slice(0, -1),
    forward: l.cwd !== null ? [l.cwd, ...l.forward] : l.forward,
    cwd,
    selection: noSelection,
  };
}

export function wentForward(l: PaneListing): PaneListing {
  if (l.forward.length === 0) return l;
  return {
    ...l,
    forward: l.forward.slice(1),
    back: l.cwd !== null ? [...l.back, l.cwd] : l.back,
    cwd: l.forward[0],
    selection: noSelection,
  };
}

/** A listing's answer with its listing order. */
export function listed(l: PaneListing, entries: Listing, byName: Uint32Array): PaneListing {
  return { ...l, entries, byName, arriving: null, loading: false };
}
