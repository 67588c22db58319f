// The page's own records: tabs, workspaces, drag targets, SFTP tabs, views.
import type { ConnectRequest } from "../api";

export type SessionStatus = "connecting" | "connected" | "closed" | "error";

/**
 * An ad-hoc target restored from the layout snapshot may lack the secret it
 * was made with (the snapshot never keeps one): `missing` says which.
 */
export type ReconnectTarget =
  { kind: "host"; hostId: string } | { kind: "adhoc"; request: ConnectRequest; missing?: "password" | "passphrase" };

/**
 * A restored tab waits under a placeholder id (negative; the back end's
 * session ids are positive) until its new connection comes: no session of
 * the back end has it, so nothing is sent for it.
 */
export const placeholderId = (index: number) => -(index + 1);
export const isPlaceholderId = (id: number) => id < 0;

export interface SessionTab {
  id: number;
  title: string;
  status: SessionStatus;
  reconnect: ReconnectTarget;
  themeId?: string;
}

export type SplitNode =
  | { kind: "leaf"; sessionId: number }
  | { kind: "split"; dir: "row" | "col"; ratio: number; a: SplitNode; b: SplitNode };

export interface WorkspaceEntry {
  id: number;
  name: string;
  root: SplitNode;
}

export type TabZone = "before" | "after" | "group";
export type PaneZone = "left" | "right" | "top" | "bottom" | "center";

export type DropTarget =
  | { kind: "tab"; id: number; zone: TabZone }
  | { kind: "pane"; id: number; zone: PaneZone }
  | { kind: "workspace"; id: number }
  | { kind: "strip" };

export interface SftpPaneState {
  mode: "picker" | "local" | "remote";
  hostId: string | null;
  localRoot: string | null;
  title: string;
}

export interface SftpTab {
  id: number;
  title: string;
  left: SftpPaneState;
  right: SftpPaneState;
}

export type MainView =
  "home" | "session" | "sftp" | "keys" | "knownHosts" | "forwards" | "snippets" | "notifications" | "settings";

export type PanelTab = "theme" | "snippets" | "history" | "notes";
