// The snapshot of open tabs and workspaces kept in local storage, and its
// reading back. Session ids die with the back end's process, so the snapshot
// keeps what to connect to, never ids. It never keeps a typed password or key
// passphrase either: a target that had one is marked, and comes back waiting
// for the user to type it again.
import { clampRatio, maxWorkspaceSessions } from "../../store/splitTree";
import { placeholderId } from "../../store/types";
import type { ConnectRequest, HostEntry, KeyEntry } from "../../api";
import type {
  MainView,
  ReconnectTarget,
  SessionStatus,
  SessionTab,
  SftpPaneState,
  SftpTab,
  SplitNode,
  WorkspaceEntry,
} from "../../store/types";

export const layoutKey = "corvane.layout";

export interface StoredTab {
  reconnect: ReconnectTarget;
  title: string;
  themeId?: string;
}

export type StoredNode =
  { kind: "leaf"; tab: number } | { kind: "split"; dir: "row" | "col"; ratio: number; a: StoredNode; b: StoredNode };

export interface StoredSftpTab {
  title: string;
  left: SftpPaneState;
  right: SftpPaneState;
}

export interface LayoutSnapshot {
  tabs: StoredTab[];
  workspaces: { id: number; name: string; root: StoredNode }[];
  nextWorkspaceId: number;
  activeIndex: number | null;
  sftpTabs: StoredSftpTab[];
  activeSftpIndex: number | null;
  mainView: "sftp" | "session";
}

/** What the snapshot is built from: the store's keys that it follows. */
export interface LayoutState {
  sessions: readonly SessionTab[];
  workspaces: readonly WorkspaceEntry[];
  nextWorkspaceId: number;
  activeId: number | null;
  sftpTabs: readonly SftpTab[];
  activeSftpTabId: number | null;
  mainView: MainView;
}

const nonEmpty = (s: string | null): s is string => s !== null && s !== "";

/**
 * The target without its typed secrets. An empty password is no secret and
 * stays. A target that loses the secret it connects with is marked missing
 * it: the password without a key file, the passphrase with one.
 */
export function withoutSecrets(target: ReconnectTarget): ReconnectTarget {
  if (target.kind !== "adhoc") return target;
  const r = target.request;
  if (!nonEmpty(r.password) && !nonEmpty(r.keyPassphrase)) return target;
  const keyed = r.keyPath !== null;
  let missing = target.missing;
  if (keyed && nonEmpty(r.keyPassphrase)) missing = "passphrase";
  if (!keyed && nonEmpty(r.password)) missing = "password";
  const request: ConnectRequest = {
    ...r,
    password: nonEmpty(r.password) ? null : r.password,
    keyPassphrase: nonEmpty(r.keyPassphrase) ? null : r.keyPassphrase,
  };
  return missing ? { kind: "adhoc", request, missing } : { kind: "adhoc", request };
}

function toStoredNode(node: SplitNode, indexOf: Map<number, number>): StoredNode | null {
  if (node.kind === "leaf") {
    const tab = indexOf.get(node.sessionId);
    return tab === undefined ? null : { kind: "leaf", tab };
  }
  const a = toStoredNode(node.a, indexOf);
  const b = toStoredNode(node.b, indexOf);
  if (a === null) return b;
  if (b === null) return a;
  return { kind: "split", dir: node.dir, ratio: node.ratio, a, b };
}

const indexOrNull = (i: number) => (i < 0 ? null : i);

export function buildSnapshot(s: LayoutState): LayoutSnapshot {
  const indexOf = new Map(s.sessions.map((t, i) => [t.id, i]));
  const workspaces: LayoutSnapshot["workspaces"] = [];
  for (const ws of s.workspaces) {
    const root = toStoredNode(ws.root, indexOf);
    if (root?.kind === "split") workspaces.push({ id: ws.id, name: ws.name, root });
  }
  return {
    tabs: s.sessions.map((t) => ({
      reconnect: withoutSecrets(t.reconnect),
      title: t.title,
      ...(t.themeId !== undefined ? { themeId: t.themeId } : {}),
    })),
    workspaces,
    nextWorkspaceId: s.nextWorkspaceId,
    activeIndex: s.activeId === null ? null : indexOrNull(s.sessions.findIndex((t) => t.id === s.activeId)),
    sftpTabs: s.sftpTabs.map(({ title, left, right }) => ({ title, left, right })),
    activeSftpIndex:
      s.activeSftpTabId === null ? null : indexOrNull(s.sftpTabs.findIndex((t) => t.id === s.activeSftpTabId)),
    mainView: s.mainView === "sftp" ? "sftp" : "session",
  };
}

// Reading back. Whatever does not have the right shape is left out; the rest
// is restored.

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => v !== null && typeof v === "object" && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === "string";
const isTextOrNull = (v: unknown): v is string | null => v === null || typeof v === "string";
const isIndex = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v >= 0;

function readRequest(v: unknown): ConnectRequest | null {
  if (!isObj(v) || !isText(v.host) || !isText(v.username) || typeof v.port !== "number") return null;
  const opt = (x: unknown) => (x === undefined ? null : x);
  const password = opt(v.password);
  const keyPath = opt(v.keyPath);
  const keyPassphrase = opt(v.keyPassphrase);
  if (!isTextOrNull(password) || !isTextOrNull(keyPath) || !isTextOrNull(keyPassphrase)) return null;
  return { host: v.host, port: v.port, username: v.username, password, keyPath, keyPassphrase };
}

function readTarget(v: unknown): ReconnectTarget | null {
  if (!isObj(v)) return null;
  if (v.kind === "host") return isText(v.hostId) ? { kind: "host", hostId: v.hostId } : null;
  if (v.kind !== "adhoc") return null;
  const request = readRequest(v.request);
  if (!request) return null;
  const missing = v.missing === "password" || v.missing === "passphrase" ? v.missing : undefined;
  return missing ? { kind: "adhoc", request, missing } : { kind: "adhoc", request };
}

function readTab(v: unknown): StoredTab | null {
  if (!isObj(v)) return null;
  const reconnect = readTarget(v.reconnect);
  if (!reconnect) return null;
  return { reconnect, title: isText(v.title) ? v.title : "", ...(isText(v.themeId) ? { themeId: v.themeId } : {}) };
}

function readPane(v: unknown): SftpPaneState | null {
  if (!isObj(v) || (v.mode !== "picker" && v.mode !== "local" && v.mode !== "remote")) return null;
  if (!isTextOrNull(v.hostId) || !isTextOrNull(v.localRoot) || !isText(v.title)) return null;
  return { mode: v.mode, hostId: v.hostId, localRoot: v.localRoot, title: v.title };
}

function readSftpTab(v: unknown): StoredSftpTab | null {
  if (!isObj(v) || !isText(v.title)) return null;
  const left = readPane(v.left);
  const right = readPane(v.right);
  return left && right ? { title: v.title, left, right } : null;
}

/** The tabs that can be restored, placed by their new index (stored index to new index). */
function readTabs(v: unknown): { tabs: StoredTab[]; newIndex: Map<number, number> } {
  const tabs: StoredTab[] = [];
  const newIndex = new Map<number, number>();
  if (Array.isArray(v)) {
    v.forEach((entry, i) => {
      const tab = readTab(entry);
      if (tab) newIndex.set(i, tabs.push(tab) - 1);
    });
  }
  return { tabs, newIndex };
}

/** A stored tree with its leaves mapped to new tab indexes; leaves outside the list, or already placed, are dropped. */
function readNode(v: unknown, newIndex: Map<number, number>, placed: Set<number>): StoredNode | null {
  if (!isObj(v)) return null;
  if (v.kind === "leaf") {
    const tab = isIndex(v.tab) ? newIndex.get(v.tab) : undefined;
    if (tab === undefined || placed.has(tab)) return null;
    placed.add(tab);
    return { kind: "leaf", tab };
  }
  if (v.kind !== "split" || (v.dir !== "row" && v.dir !== "col") || typeof v.ratio !== "number") return null;
  const a = readNode(v.a, newIndex, placed);
  const b = readNode(v.b, newIndex, placed);
  if (a === null) return b;
  if (b === null) return a;
  return { kind: "split", dir: v.dir, ratio: clampRatio(v.ratio), a, b };
}

export interface RestorePlan {
  tabs: StoredTab[];
  workspaces: { id: number; name: string; root: StoredNode }[];
  activeIndex: number;
  nextWorkspaceId: number;
  sftpTabs: StoredSftpTab[];
  activeSftpIndex: number | null;
  showSftp: boolean;
}

/** Reads the stored snapshot; null when there is none, it is not JSON, or nothing in it can be restored. */
export function readSnapshot(text: string | null): RestorePlan | null {
  if (text === null) return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObj(v)) return null;
  const { tabs, newIndex } = readTabs(v.tabs);
  const sftpTabs = (Array.isArray(v.sftpTabs) ? v.sftpTabs : []).map(readSftpTab).filter((t) => t !== null);
  if (tabs.length === 0 && sftpTabs.length === 0) return null;

  const ids = new Set<number>();
  const workspaces: RestorePlan["workspaces"] = [];
  for (const ws of Array.isArray(v.workspaces) ? v.workspaces : []) {
    if (!isObj(ws) || !isIndex(ws.id) || ids.has(ws.id)) continue;
    const mine = new Set<number>();
    const root = readNode(ws.root, newIndex, mine);
    if (root?.kind !== "split" || mine.size > maxWorkspaceSessions) continue;
    ids.add(ws.id);
    workspaces.push({ id: ws.id, name: isText(ws.name) ? ws.name : "Workspace", root });
  }
  // A tab placed in an earlier workspace cannot join a later one.
  const unique = workspaces.filter((ws, i) => {
    const mine = storedLeaves(ws.root);
    return !workspaces.slice(0, i).some((w) => storedLeaves(w.root).some((t) => mine.includes(t)));
  });

  const storedActive = isIndex(v.activeIndex) ? newIndex.get(v.activeIndex) : undefined;
  const storedNext = typeof v.nextWorkspaceId === "number" && v.nextWorkspaceId > 0 ? Math.floor(v.nextWorkspaceId) : 1;
  return {
    tabs,
    workspaces: unique,
    activeIndex: storedActive ?? 0,
    // Past every restored id, so a new workspace never takes a restored one's id.
    nextWorkspaceId: Math.max(1, storedNext, ...unique.map((w) => w.id + 1)),
    sftpTabs,
    activeSftpIndex: isIndex(v.activeSftpIndex) ? v.activeSftpIndex : null,
    showSftp: v.mainView === "sftp",
  };
}

function storedLeaves(node: StoredNode): number[] {
  return node.kind === "leaf" ? [node.tab] : [...storedLeaves(node.a), ...storedLeaves(node.b)];
}

/**
 * Whether a target waits for the user instead of reconnecting by itself: a
 * saved host that is gone, or whose key is gone or has a passphrase, and an
 * ad-hoc target whose secret the snapshot did not keep.
 */
export function needsManualReconnect(
  target: ReconnectTarget,
  hosts: readonly HostEntry[],
  keys: readonly KeyEntry[],
): boolean {
  if (target.kind === "adhoc") return target.missing !== undefined;
  const host = hosts.find((h) => h.id === target.hostId);
  if (!host) return true;
  if (host.auth.type !== "key") return false;
  const keyId = host.auth.keyId;
  return keys.find((k) => k.id === keyId)?.hasPassphrase ?? true;
}

/** What pressing Reconnect does for a target. */
export type ReconnectStep =
  { kind: "host gone" } | { kind: "ask passphrase"; name: string } | { kind: "ask password" } | { kind: "connect" };

export function reconnectStep(
  target: ReconnectTarget,
  title: string,
  hosts: readonly HostEntry[],
  keys: readonly KeyEntry[],
): ReconnectStep {
  if (target.kind === "adhoc") {
    if (target.missing === "password") return { kind: "ask password" };
    if (target.missing === "passphrase") return { kind: "ask passphrase", name: title };
    return { kind: "connect" };
  }
  const host = hosts.find((h) => h.id === target.hostId);
  if (!host) return { kind: "host gone" };
  const keyId = host.auth.type === "key" ? host.auth.keyId : null;
  // A key that is gone is tried without a passphrase.
  return keys.find((k) => k.id === keyId)?.hasPassphrase
    ? { kind: "ask passphrase", name: host.name }
    : { kind: "connect" };
}

function toSplitNode(node: StoredNode): SplitNode {
  return node.kind === "leaf"
    ? { kind: "leaf", sessionId: placeholderId(node.tab) }
    : { ...node, a: toSplitNode(node.a), b: toSplitNode(node.b) };
}

/** The restored tabs (placeholder ids, "error" for those that wait for the user), workspaces and active id. */
export function restoredLayout(
  plan: RestorePlan,
  hosts: readonly HostEntry[],
  keys: readonly KeyEntry[],
): { sessions: SessionTab[]; workspaces: WorkspaceEntry[]; activeId: number | null } {
  const sessions = plan.tabs.map((t, i): SessionTab => {
    const status: SessionStatus = needsManualReconnect(t.reconnect, hosts, keys) ? "error" : "connecting";
    return {
      id: placeholderId(i),
      title: t.title,
      status,
      reconnect: t.reconnect,
      ...(t.themeId !== undefined ? { themeId: t.themeId } : {}),
    };
  });
  const workspaces = plan.workspaces.map((w) => ({ id: w.id, name: w.name, root: toSplitNode(w.root) }));
  return { sessions, workspaces, activeId: sessions.length ? placeholderId(plan.activeIndex) : null };
}
