// Records the page keeps and the back end's records as the page reads them.

export type SessionStatus = "connecting" | "connected" | "closed" | "error";

export interface ConnectRequest {
  host: string;
  port: number;
  username: string;
  password: string | null;
  keyPath: string | null;
  keyPassphrase: string | null;
}

/**
 * An ad-hoc target restored from the layout snapshot may lack the secret it
 * was made with (the snapshot never keeps one): `missing` says which.
 */
export type ReconnectTarget =
  | { kind: "host"; hostId: string }
  | { kind: "adhoc"; request: ConnectRequest; missing?: "password" | "passphrase" };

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
  | "home" | "session" | "sftp" | "keys" | "knownHosts" | "forwards" | "snippets" | "notifications" | "settings";

export type PanelTab = "theme" | "snippets" | "history" | "notes";

export type AuthRef = { type: "password" } | { type: "key"; keyId: string };

export interface HostEntry {
  id: string;
  name: string;
  host: string;
  port: number;
  username: string;
  auth: AuthRef;
  jumpHostId?: string | null;
  connectSnippetId?: string | null;
  reconnectSnippetId?: string | null;
}

export interface KeyEntry {
  id: string;
  name: string;
  keyType: string;
  publicKeyOpenssh: string;
  hasPassphrase: boolean;
}

export interface Snippet {
  id: string;
  name: string;
  command: string;
}

export interface AccountStatus {
  serverUrl: string;
  loggedIn: boolean;
  email: string | null;
  lastSyncAt: string | null;
  emailVerified: boolean;
}

export interface HostKeyPrompt {
  requestId: string;
  host: string;
  port: number;
  keyType: string;
  fingerprintSha256: string;
  changed: boolean;
}
