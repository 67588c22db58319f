// The SFTP tabs: each shows two panes, a picker, a local folder or a host.
// A notification that opens a file leaves its place here for the SFTP view.
import type { Slice } from "./slice";
import type { SftpPaneState, SftpTab } from "./types";

export interface SftpTabsState {
  sftpTabs: SftpTab[];
  activeSftpTabId: number | null;
  nextSftpTabId: number;
  pendingSftpView: { hostName: string; path: string } | null;
}

export interface SftpTabsActions {
  addSftpTab: () => number;
  removeSftpTab: (id: number) => void;
  setActiveSftpTab: (id: number) => void;
  ensureSftpTab: () => void;
  reportSftpTab: (id: number, title: string, left: SftpPaneState, right: SftpPaneState) => void;
  restoreSftpTabs(
    list: { title: string; left: SftpPaneState; right: SftpPaneState }[],
    activeIndex: number | null,
    show: boolean,
  ): void;
  setPendingSftpView: (v: { hostName: string; path: string } | null) => void;
}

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

export const createSftpTabsSlice: Slice<SftpTabsState & SftpTabsActions> = (set, get) => ({
  sftpTabs: [],
  activeSftpTabId: null,
  nextSftpTabId: 1,
  pendingSftpView: null,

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
  setPendingSftpView: (v) => set({ pendingSftpView: v }),
});
