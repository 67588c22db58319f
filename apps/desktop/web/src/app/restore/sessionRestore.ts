// Saving the layout while the user works, reopening it at the next start with
// fresh connections, and reconnecting a tab whose session ended.
import type { StoreApi } from "zustand/vanilla";
import type { PageStore } from "../../store/pageStore";
import type { ConnectRequest, PageApi } from "../../api";
import type { ReconnectTarget } from "../../store/types";
import {
  buildSnapshot,
  layoutKey,
  needsManualReconnect,
  readSnapshot,
  restoredLayout,
  type LayoutState,
} from "./layoutSnapshot";

export const layoutSaveDelayMs = 500;

export interface RestoreDeps {
  store: StoreApi<PageStore>;
  api: PageApi;
  windowLabel: () => Promise<string>;
  readStored: (key: string) => string | null;
  writeStored: (key: string, value: string) => void;
}

const followed: (keyof LayoutState)[] = [
  "sessions",
  "workspaces",
  "activeId",
  "sftpTabs",
  "activeSftpTabId",
  "mainView",
];

/**
 * Writes the snapshot half a second after the last change of the keys it
 * follows, so a burst of changes writes once. Returns the unsubscribe.
 */
export function startLayoutSaver(
  store: StoreApi<PageStore>,
  writeStored: (key: string, value: string) => void,
  timers: { set(fn: () => void, ms: number): unknown; clear(handle: unknown): void },
): () => void {
  let pending: unknown = null;
  const save = () => {
    pending = null;
    writeStored(layoutKey, JSON.stringify(buildSnapshot(store.getState())));
  };
  return store.subscribe((now, before) => {
    if (!followed.some((k) => now[k] !== before[k])) return;
    if (pending !== null) timers.clear(pending);
    pending = timers.set(save, layoutSaveDelayMs);
  });
}

/** Connects a target: a saved host with the given passphrase, or an ad-hoc request. */
function connect(deps: RestoreDeps, target: ReconnectTarget, keyPassphrase: string | null, windowLabel: string) {
  return target.kind === "host"
    ? deps.api.ssh.connectHost(windowLabel, target.hostId, keyPassphrase)
    : deps.api.ssh.connect(windowLabel, target.request);
}

/**
 * Gives the tab its new session. A tab closed while its connect ran is gone:
 * its new session is disconnected rather than left open with no tab.
 */
function adopt(deps: RestoreDeps, oldId: number, newId: number, target?: ReconnectTarget): boolean {
  const s = deps.store.getState();
  if (!s.sessions.some((t) => t.id === oldId)) {
    deps.api.ssh.disconnect(newId).catch(() => {});
    return false;
  }
  s.replaceSessionId(oldId, newId, target);
  return true;
}

export async function reconnectPlaceholder(
  deps: RestoreDeps,
  target: ReconnectTarget,
  placeholder: number,
): Promise<void> {
  const s = deps.store.getState();
  if (needsManualReconnect(target, s.hosts, s.keys)) {
    s.setStatus(placeholder, "error");
    return;
  }
  try {
    const id = await connect(deps, target, null, await deps.windowLabel());
    if (adopt(deps, placeholder, id) && target.kind === "host") {
      void deps.store.getState().runHostSnippet(id, target.hostId, "connect");
    }
  } catch (e) {
    console.error("session restore failed:", e);
    deps.store.getState().setStatus(placeholder, "error");
  }
}

let restoreStarted = false;

/** Reopens the stored layout once per page, when asked to and nothing is open yet. */
export async function restoreOnStart(deps: RestoreDeps): Promise<void> {
  if (restoreStarted) return;
  restoreStarted = true;
  const s = deps.store.getState();
  if (!s.restoreOnLaunch || s.sessions.length > 0 || s.sftpTabs.length > 0) return;
  const plan = readSnapshot(deps.readStored(layoutKey));
  if (!plan) return;
  await Promise.all([s.refreshHosts().catch(() => {}), s.refreshKeys().catch(() => {})]);
  if (plan.tabs.length > 0) {
    const now = deps.store.getState();
    const { sessions, workspaces, activeId } = restoredLayout(plan, now.hosts, now.keys);
    now.restoreLayout(sessions, workspaces, activeId, plan.nextWorkspaceId);
    await Promise.all(sessions.map((t) => reconnectPlaceholder(deps, t.reconnect, t.id)));
  }
  if (plan.sftpTabs.length > 0) {
    deps.store.getState().restoreSftpTabs(plan.sftpTabs, plan.activeSftpIndex, plan.showSftp);
  }
}

/** For tests: lets restoreOnStart run again. */
export function resetRestoreForTests(): void {
  restoreStarted = false;
}

/**
 * One reconnect attempt from the overlay. `request` replaces an ad-hoc
 * target's request (the secret typed again). Resolves with the error text, or
 * null on success.
 */
export async function reconnectAttempt(
  deps: RestoreDeps,
  tabId: number,
  target: ReconnectTarget,
  keyPassphrase: string | null,
  request?: ConnectRequest,
): Promise<string | null> {
  const effective: ReconnectTarget = request ? { kind: "adhoc", request } : target;
  deps.store.getState().setStatus(tabId, "connecting");
  try {
    const id = await connect(deps, effective, keyPassphrase, await deps.windowLabel());
    deps.api.ssh.disconnect(tabId).catch(() => {});
    if (adopt(deps, tabId, id, request ? effective : undefined) && target.kind === "host") {
      void deps.store.getState().runHostSnippet(id, target.hostId, "reconnect");
    }
    return null;
  } catch (e) {
    deps.store.getState().setStatus(tabId, "error");
    return e instanceof Error ? e.message : String(e);
  }
}
