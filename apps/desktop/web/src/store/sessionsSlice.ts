// The terminal sessions' tabs and workspaces, the tab being dragged, and the
// on-screen Ctrl and Alt latches. The actions keep the workspace rules: 2 to
// 4 sessions each, a session in at most one.
import {
  dropFromWorkspaces,
  leafIds,
  makeSplit,
  maxWorkspaceSessions,
  removeLeaf,
  replaceLeafId,
  setRatioAt,
  splitLeaf,
  workspaceOf,
  type SplitPath,
} from "./splitTree";
import type { Slice } from "./slice";
import type {
  DropTarget,
  PaneZone,
  ReconnectTarget,
  SessionStatus,
  SessionTab,
  SplitNode,
  WorkspaceEntry,
} from "./types";

export interface SessionsState {
  sessions: SessionTab[];
  workspaces: WorkspaceEntry[];
  activeId: number | null;
  dragSessionId: number | null;
  dragPos: { x: number; y: number } | null;
  dragHover: DropTarget | null;
  nextWorkspaceId: number;
  ctrlLatch: boolean;
  altLatch: boolean;
}

export interface SessionsActions {
  addSession: (tab: SessionTab) => void;
  removeSession: (id: number) => void;
  moveSession: (id: number, index: number) => void;
  groupIntoWorkspace: (dragged: number, target: number) => void;
  unGroupSession: (id: number) => void;
  closeWorkspace: (id: number) => void;
  setActiveWorkspace: (id: number) => void;
  moveSessionToWorkspace: (sessionId: number, workspaceId: number) => void;
  dropTabOnPane: (dragged: number, pane: number, zone: PaneZone) => void;
  setDrag: (sessionId: number | null, pos?: { x: number; y: number } | null, hover?: DropTarget | null) => void;
  setSplitRatio: (workspaceId: number, path: SplitPath, ratio: number) => void;
  setActive: (id: number | null) => void;
  /** The tab gets the new id and "connected"; a reconnect made with a newly typed secret also gives its target. */
  replaceSessionId: (oldId: number, newId: number, reconnect?: ReconnectTarget) => void;
  restoreLayout(
    sessions: SessionTab[],
    workspaces: WorkspaceEntry[],
    activeId: number | null,
    nextWorkspaceId: number,
  ): void;
  setStatus: (id: number, status: SessionStatus) => void;
  setSessionTheme: (id: number, themeId: string) => void;
  toggleCtrlLatch: () => void;
  toggleAltLatch: () => void;
  clearLatches: () => void;
}

const isTab = (s: SessionsState, id: number) => s.sessions.some((t) => t.id === id);
const full = (ws: WorkspaceEntry) => leafIds(ws.root).length >= maxWorkspaceSessions;
const focus = (id: number) => ({ activeId: id, mainView: "session" as const });

export const createSessionsSlice: Slice<SessionsState & SessionsActions> = (set) => {
  const patchTab = (id: number, patch: Partial<SessionTab>) =>
    set((s) => ({ sessions: s.sessions.map((t) => (t.id === id ? { ...t, ...patch } : t)) }));

  return {
    sessions: [],
    workspaces: [],
    activeId: null,
    dragSessionId: null,
    dragPos: null,
    dragHover: null,
    nextWorkspaceId: 1,
    ctrlLatch: false,
    altLatch: false,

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
      set((s) =>
        workspaceOf(s.workspaces, id) ? { workspaces: dropFromWorkspaces(s.workspaces, id), ...focus(id) } : {},
      ),

    closeWorkspace: (id) =>
      set((s) => {
        const ws = s.workspaces.find((w) => w.id === id);
        if (!ws) return {};
        const gone = new Set(leafIds(ws.root));
        const sessions = s.sessions.filter((t) => !gone.has(t.id));
        const activeId = s.activeId !== null && gone.has(s.activeId) ? (sessions.at(-1)?.id ?? null) : s.activeId;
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

    toggleCtrlLatch: () => set((s) => ({ ctrlLatch: !s.ctrlLatch, altLatch: false })),
    toggleAltLatch: () => set((s) => ({ altLatch: !s.altLatch, ctrlLatch: false })),
    clearLatches: () => set({ ctrlLatch: false, altLatch: false }),
  };
};
