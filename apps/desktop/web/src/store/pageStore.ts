// The page's one central store. Every action replaces what it changes with new
// values (never in place), so subscribers can judge changes by identity.
import { createStore, type StoreApi } from "zustand/vanilla";
import {
  clampFloatY, clampFontSize, maxCommandHistory, readSettings, storageKeys as K,
  type KbdCustomKey, type KbdFloatPos, type KbdMode, type StoredSettings, type TuiWheelMode,
} from "./settings";
import {
  dropFromWorkspaces, leafIds, makeSplit, maxWorkspaceSessions, removeLeaf, replaceLeafId, setRatioAt, splitLeaf,
  workspaceOf, type SplitPath,
} from "./splitTree";
import { utf8Bytes, type AccountStatus, type HostEntry, type KeyEntry, type PageApi, type Snippet } from "../api";
import type { DropTarget, MainView, PaneZone, PanelTab, ReconnectTarget, SessionStatus, SessionTab, SftpPaneState, SftpTab, SplitNode, WorkspaceEntry } from "./types";

export interface PageState extends StoredSettings {
  sessions: SessionTab[];
  workspaces: WorkspaceEntry[];
  activeId: number | null;
  dragSessionId: number | null;
  dragPos: { x: number; y: number } | null;
  dragHover: DropTarget | null;
  nextWorkspaceId: number;
  mainView: MainView;
  hosts: HostEntry[];
  keys: KeyEntry[];
  snippets: Snippet[];
  account: AccountStatus | null;
  settingsOpen: boolean;
  panelTab: PanelTab;
  navOpen: boolean;
  unreadCount: number;
  pendingSftpView: { hostName: string; path: string } | null;
  pendingNotificationId: string | null;
  notificationsNonce: number;
  ctrlLatch: boolean;
  altLatch: boolean;
  sftpTabs: SftpTab[];
  activeSftpTabId: number | null;
  nextSftpTabId: number;
}

export interface PageActions {
  addSession(tab: SessionTab): void;
  removeSession(id: number): void;
  moveSession(id: number, index: number): void;
  groupIntoWorkspace(dragged: number, target: number): void;
  unGroupSession(id: number): void;
  closeWorkspace(id: number): void;
  setActiveWorkspace(id: number): void;
  moveSessionToWorkspace(sessionId: number, workspaceId: number): void;
  dropTabOnPane(dragged: number, pane: number, zone: PaneZone): void;
  setDrag(sessionId: number | null, pos?: { x: number; y: number } | null, hover?: DropTarget | null): void;
  setSplitRatio(workspaceId: number, path: SplitPath, ratio: number): void;
  setActive(id: number | null): void;
  /** The tab gets the new id and "connected"; a reconnect made with a newly typed secret also gives its target. */
  replaceSessionId(oldId: number, newId: number, reconnect?: ReconnectTarget): void;
  restoreLayout(sessions: SessionTab[], workspaces: WorkspaceEntry[], activeId: number | null, nextWorkspaceId: number): void;
  setStatus(id: number, status: SessionStatus): void;
  setSessionTheme(id: number, themeId: string): void;
  setMainView(view: MainView): void;
  setNavOpen(open: boolean): void;
  toggleSettings(): void;
  openPanel(tab: PanelTab): void;
  setUnreadCount(n: number): void;
  setPendingSftpView(v: { hostName: string; path: string } | null): void;
  setPendingNotificationId(id: string | null): void;
  bumpNotificationsNonce(): void;
  setFilesSidebarOpen(open: boolean): void;
  setSidebarSyncCd(on: boolean): void;
  setKbdFloatCollapsed(collapsed: boolean): void;
  setRestoreOnLaunch(on: boolean): void;
  setTerminalTheme(id: string): void;
  setSftpThemeId(id: string | undefined): void;
  setFontFamily(family: string): void;
  setFontSize(size: number): void;
  setTuiWheelMode(mode: TuiWheelMode): void;
  setKbdMode(mode: KbdMode): void;
  toggleCtrlLatch(): void;
  toggleAltLatch(): void;
  clearLatches(): void;
  toggleKbdKey(id: string): void;
  addKbdCustom(label: string, seq: string): void;
  removeKbdCustom(id: string): void;
  setKbdFloatPos(pos: KbdFloatPos): void;
  addCommand(text: string): void;
  removeCommand(text: string): void;
  runHostSnippet(sessionId: number, hostId: string, which: "connect" | "reconnect"): Promise<void>;
  addSftpTab(): number;
  removeSftpTab(id: number): void;
  setActiveSftpTab(id: number): void;
  ensureSftpTab(): void;
  reportSftpTab(id: number, title: string, left: SftpPaneState, right: SftpPaneState): void;
  restoreSftpTabs(list: { title: string; left: SftpPaneState; right: SftpPaneState }[], activeIndex: number | null, show: boolean): void;
  refreshHosts(): Promise<void>;
  refreshKeys(): Promise<void>;
  refreshSnippets(): Promise<void>;
  setAccount(account: AccountStatus): void;
  refreshAccount(): Promise<void>;
}

export type PageStore = PageState & PageActions;

export interface StoreDeps {
  api: PageApi;
  readStored(key: string): string | null;
  writeStored(key: string, value: string): void;
  /** Runs fn after ms milliseconds (a seam for tests). */
  later(fn: () => void, ms: number): void;
  now(): number;
}

export const snippetDelayMs = 800;

function newSftpTab(id: number): SftpTab {
  return {
    id,
    title: "SFTP",
    left: { mode: "picker", hostId: null, localRoot: null, title: "" },
    right: { mode: "local", hostId: null, localRoot: null, title: "Local" },
  };
}

function samePane(a: SftpPaneState, b: SftpPaneState): boolean {
  return a.mode === b.mode && a.hostId === b.hostId && a.localRoot === b.localRoot && a.title === b.title;
}

const isTab = (s: PageState, id: number) => s.sessions.some((t) => t.id === id);
const full = (ws: WorkspaceEntry) => leafIds(ws.root).length >= maxWorkspaceSessions;
const focus = (id: number) => ({ activeId: id, mainView: "session" as const });

export function createPageStore(deps: StoreDeps): StoreApi<PageStore> {
  const { api, writeStored } = deps;
  return createStore<PageStore>()((set, get) => {
    // Settings are written to local storage first, then set.
    const persist = (key: string, text: string, patch: Partial<PageState>) => {
      writeStored(key, text);
      set(patch);
    };
    const flag = (on: boolean) => (on ? "1" : "0");
    const patchTab = (id: number, patch: Partial<SessionTab>) =>
      set((s) => ({ sessions: s.sessions.map((t) => (t.id === id ? { ...t, ...patch } : t)) }));

    return {
      ...readSettings(deps.readStored),
      sessions: [],
      workspaces: [],
      activeId: null,
      dragSessionId: null,
      dragPos: null,
      dragHover: null,
      nextWorkspaceId: 1,
      mainView: "home",
      hosts: [],
      keys: [],
      snippets: [],
      account: null,
      settingsOpen: false,
      panelTab: "theme",
      navOpen: false,
      unreadCount: 0,
      pendingSftpView: null,
      pendingNotificationId: null,
      notificationsNonce: 0,
      ctrlLatch: false,
      altLatch: false,
      sftpTabs: [],
      activeSftpTabId: null,
      nextSftpTabId: 1,

      addSession: (tab) => set((s) => ({ sessions: [...s.sessions, tab], activeId: tab.id, mainView: "session" })),

      removeSession: (id) =>
        set((s) => {
          const holder = workspaceOf(s.workspaces, id);
          const sessions = s.sessions.filter((t) => t.id !== id);
          const workspaces = dropFromWorkspaces(s.workspaces, id);
          let activeId = s.activeId;
          if (s.activeId === id) {
            const still = holder && workspaces.find((w) => w.id === holder.id);
            activeId = still ? leafIds(still.root)[0] : sessions.length ? sessions[sessions.length - 1].id : null;
          }
          const mainView = s.mainView === "session" && sessions.length === 0 ? "home" : s.mainView;
          return { sessions, workspaces, activeId, mainView };
        }),

      moveSession: (id, index) =>
        set((s) => {
          const tab = s.sessions.find((t) => t.id === id);
          if (!tab) return {};
          const rest = s.sessions.filter((t) => t.id !== id);
          const at = Math.min(Math.max(0, index), rest.length);
          return { sessions: [...rest.slice(0, at), tab, ...rest.slice(at)] };
        }),

      groupIntoWorkspace: (dragged, target) =>
        set((s) => {
          if (dragged === target || !isTab(s, dragged) || !isTab(s, target)) return {};
          const holder = workspaceOf(s.workspaces, target);
          if (holder && (leafIds(holder.root).includes(dragged) || full(holder))) return {};
          let workspaces: WorkspaceEntry[];
          let keep: number;
          let nextWorkspaceId = s.nextWorkspaceId;
          if (holder) {
            keep = holder.id;
            const root = splitLeaf(holder.root, target, dragged, "right");
            workspaces = s.workspaces.map((w) => (w.id === holder.id ? { ...w, root } : w));
          } else {
            keep = nextWorkspaceId++;
            workspaces = [...s.workspaces, { id: keep, name: "Workspace", root: makeSplit("right", target, dragged) }];
          }
          return { workspaces: dropFromWorkspaces(workspaces, dragged, keep), nextWorkspaceId, ...focus(dragged) };
        }),

      unGroupSession: (id) =>
        set((s) => (workspaceOf(s.workspaces, id) ? { workspaces: dropFromWorkspaces(s.workspaces, id), ...focus(id) } : {})),

      closeWorkspace: (id) =>
        set((s) => {
          const ws = s.workspaces.find((w) => w.id === id);
          if (!ws) return {};
          const gone = new Set(leafIds(ws.root));
          const sessions = s.sessions.filter((t) => !gone.has(t.id));
          const activeId =
            s.activeId !== null && gone.has(s.activeId) ? (sessions.at(-1)?.id ?? null) : s.activeId;
          const mainView = s.mainView === "session" && sessions.length === 0 ? "home" : s.mainView;
          return { sessions, workspaces: s.workspaces.filter((w) => w.id !== id), activeId, mainView };
        }),

      setActiveWorkspace: (id) =>
        set((s) => {
          const ws = s.workspaces.find((w) => w.id === id);
          if (!ws) return {};
          const ids = leafIds(ws.root);
          return focus(s.activeId !== null && ids.includes(s.activeId) ? s.activeId : ids[0]);
        }),

      moveSessionToWorkspace: (sessionId, workspaceId) =>
        set((s) => {
          const ws = s.workspaces.find((w) => w.id === workspaceId);
          if (!ws || !isTab(s, sessionId) || leafIds(ws.root).includes(sessionId) || full(ws)) return {};
          const root: SplitNode = { kind: "split", dir: "row", ratio: 0.7, a: ws.root, b: { kind: "leaf", sessionId } };
          const workspaces = s.workspaces.map((w) => (w.id === workspaceId ? { ...w, root } : w));
          return { workspaces: dropFromWorkspaces(workspaces, sessionId, workspaceId), ...focus(sessionId) };
        }),

      dropTabOnPane: (dragged, pane, zone) =>
        set((s) => {
          if (dragged === pane) return focus(dragged);
          if (!isTab(s, dragged)) return {};
          const holder = workspaceOf(s.workspaces, pane);
          if (!holder) {
            if (!isTab(s, pane)) return {};
            const id = s.nextWorkspaceId;
            const workspaces = [
              ...dropFromWorkspaces(s.workspaces, dragged),
              { id, name: "Workspace", root: makeSplit(zone, pane, dragged) },
            ];
            return { workspaces, nextWorkspaceId: id + 1, ...focus(dragged) };
          }
          if (!leafIds(holder.root).includes(dragged) && full(holder)) return {};
          // A session already in the workspace moves to its new place.
          const without = removeLeaf(holder.root, dragged) ?? holder.root;
          const root = splitLeaf(without, pane, dragged, zone);
          const workspaces = s.workspaces.map((w) => (w.id === holder.id ? { ...w, root } : w));
          return { workspaces: dropFromWorkspaces(workspaces, dragged, holder.id), ...focus(dragged) };
        }),

      setDrag: (sessionId, pos = null, hover = null) =>
        set(
          sessionId === null
            ? { dragSessionId: null, dragPos: null, dragHover: null }
            : { dragSessionId: sessionId, dragPos: pos, dragHover: hover },
        ),

      setSplitRatio: (workspaceId, path, ratio) =>
        set((s) => {
          let changed = false;
          const workspaces = s.workspaces.map((w) => {
            if (w.id !== workspaceId) return w;
            const root = setRatioAt(w.root, path, ratio);
            if (root === w.root) return w;
            changed = true;
            return { ...w, root };
          });
          return changed ? { workspaces } : {};
        }),

      setActive: (id) => set(id === null ? { activeId: null } : { activeId: id, mainView: "session" }),

      replaceSessionId: (oldId, newId, reconnect) =>
        set((s) => ({
          sessions: s.sessions.map((t) =>
            t.id === oldId ? { ...t, id: newId, status: "connected", ...(reconnect ? { reconnect } : {}) } : t,
          ),
          activeId: s.activeId === oldId ? newId : s.activeId,
          workspaces: s.workspaces.map((w) => {
            const root = replaceLeafId(w.root, oldId, newId);
            return root === w.root ? w : { ...w, root };
          }),
        })),

      restoreLayout: (sessions, workspaces, activeId, nextWorkspaceId) =>
        set({ sessions, workspaces, activeId, nextWorkspaceId, mainView: "session" }),

      setStatus: (id, status) => patchTab(id, { status }),
      setSessionTheme: (id, themeId) => patchTab(id, { themeId }),
      setMainView: (view) => set({ mainView: view, navOpen: false }),
      setNavOpen: (open) => set({ navOpen: open }),
      toggleSettings: () => set((s) => ({ settingsOpen: !s.settingsOpen })),
      openPanel: (tab) => set({ settingsOpen: true, panelTab: tab }),
      setUnreadCount: (n) => set({ unreadCount: n }),
      setPendingSftpView: (v) => set({ pendingSftpView: v }),
      setPendingNotificationId: (id) => set({ pendingNotificationId: id }),
      bumpNotificationsNonce: () => set((s) => ({ notificationsNonce: s.notificationsNonce + 1 })),

      setFilesSidebarOpen: (open) => persist(K.filesSidebarOpen, flag(open), { filesSidebarOpen: open }),
      setSidebarSyncCd: (on) => persist(K.sidebarSyncCd, flag(on), { sidebarSyncCd: on }),
      setKbdFloatCollapsed: (c) => persist(K.kbdFloatCollapsed, flag(c), { kbdFloatCollapsed: c }),
      setRestoreOnLaunch: (on) => persist(K.restoreOnLaunch, on ? "on" : "off", { restoreOnLaunch: on }),
      setTerminalTheme: (id) => persist(K.terminalThemeId, id, { terminalThemeId: id }),
      setSftpThemeId: (id) => persist(K.sftpThemeId, id ?? "", { sftpThemeId: id === "" ? undefined : id }),
      setFontFamily: (family) => persist(K.fontFamily, family, { fontFamily: family }),
      setFontSize: (size) => {
        const clamped = clampFontSize(size);
        persist(K.fontSize, String(clamped), { fontSize: clamped });
      },
      setTuiWheelMode: (mode) => persist(K.tuiWheelMode, mode, { tuiWheelMode: mode }),
      setKbdMode: (mode) => persist(K.kbdMode, mode, { kbdMode: mode }),

      toggleCtrlLatch: () => set((s) => ({ ctrlLatch: !s.ctrlLatch, altLatch: false })),
      toggleAltLatch: () => set((s) => ({ altLatch: !s.altLatch, ctrlLatch: false })),
      clearLatches: () => set({ ctrlLatch: false, altLatch: false }),

      toggleKbdKey: (id) => {
        const cur = get().kbdKeys;
        const next = cur.includes(id) ? cur.filter((k) => k !== id) : [...cur, id];
        persist(K.kbdKeys, JSON.stringify(next), { kbdKeys: next });
      },
      addKbdCustom: (label, seq) => {
        const key: KbdCustomKey = { id: `custom-${deps.now().toString(36)}`, label, seq };
        const next = [...get().kbdCustom, key];
        persist(K.kbdCustom, JSON.stringify(next), { kbdCustom: next });
      },
      removeKbdCustom: (id) => {
        const next = get().kbdCustom.filter((k) => k.id !== id);
        persist(K.kbdCustom, JSON.stringify(next), { kbdCustom: next });
      },
      setKbdFloatPos: ({ side, y }) => {
        const pos = { side, y: clampFloatY(y) };
        persist(K.kbdFloatPos, JSON.stringify(pos), { kbdFloatPos: pos });
      },

      addCommand: (text) => {
        const cmd = text.trim();
        if (cmd === "") return;
        const next = [cmd, ...get().commandHistory.filter((c) => c !== cmd)].slice(0, maxCommandHistory);
        persist(K.commandHistory, JSON.stringify(next), { commandHistory: next });
      },
      removeCommand: (text) => {
        const next = get().commandHistory.filter((c) => c !== text);
        persist(K.commandHistory, JSON.stringify(next), { commandHistory: next });
      },

      runHostSnippet: async (sessionId, hostId, which) => {
        if (get().snippets.length === 0) {
          try {
            await get().refreshSnippets();
          } catch {
            return;
          }
        }
        const host = get().hosts.find((h) => h.id === hostId);
        const snippetId = which === "connect" ? host?.connectSnippetId : host?.reconnectSnippetId;
        const snippet = snippetId ? get().snippets.find((sn) => sn.id === snippetId) : undefined;
        if (!snippet) return;
        deps.later(() => {
          api.ssh.write(sessionId, utf8Bytes(`${snippet.command}\r`)).catch((e: unknown) =>
            console.error("snippet write failed:", e),
          );
        }, snippetDelayMs);
      },

      addSftpTab: () => {
        const id = get().nextSftpTabId;
        set((s) => ({
          sftpTabs: [...s.sftpTabs, newSftpTab(id)],
          activeSftpTabId: id,
          nextSftpTabId: id + 1,
          mainView: "sftp",
        }));
        return id;
      },
      removeSftpTab: (id) =>
        set((s) => {
          const index = s.sftpTabs.findIndex((t) => t.id === id);
          if (index < 0) return {};
          const sftpTabs = s.sftpTabs.filter((t) => t.id !== id);
          let activeSftpTabId = s.activeSftpTabId;
          if (s.activeSftpTabId === id) {
            activeSftpTabId = sftpTabs.length ? sftpTabs[Math.min(index, sftpTabs.length - 1)].id : null;
          }
          const mainView = s.mainView === "sftp" && sftpTabs.length === 0 ? "home" : s.mainView;
          return { sftpTabs, activeSftpTabId, mainView };
        }),
      setActiveSftpTab: (id) => {
        if (get().sftpTabs.some((t) => t.id === id)) set({ activeSftpTabId: id, mainView: "sftp" });
      },
      ensureSftpTab: () => {
        if (get().sftpTabs.length === 0) get().addSftpTab();
        else set({ mainView: "sftp" });
      },
      reportSftpTab: (id, title, left, right) =>
        set((s) => {
          const tab = s.sftpTabs.find((t) => t.id === id);
          if (!tab || (tab.title === title && samePane(tab.left, left) && samePane(tab.right, right))) return {};
          return { sftpTabs: s.sftpTabs.map((t) => (t.id === id ? { ...t, title, left, right } : t)) };
        }),
      restoreSftpTabs: (list, activeIndex, show) =>
        set((s) => {
          if (list.length === 0) return {};
          const first = s.nextSftpTabId;
          const sftpTabs = list.map((entry, i) => ({ ...entry, id: first + i }));
          const active = activeIndex !== null && activeIndex >= 0 && activeIndex < list.length ? activeIndex : 0;
          return {
            sftpTabs,
            activeSftpTabId: sftpTabs[active].id,
            nextSftpTabId: first + list.length,
            ...(show ? { mainView: "sftp" as const } : {}),
          };
        }),

      refreshHosts: async () => set({ hosts: await api.vault.listHosts() }),
      refreshKeys: async () => set({ keys: await api.keys.list() }),
      refreshSnippets: async () => set({ snippets: await api.snippets.list() }),
      setAccount: (account) => set({ account }),
      refreshAccount: async () => set({ account: await api.account.status() }),
    };
  });
}
