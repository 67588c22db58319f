// What the frame shows: the main view, the navigation drawer and the side
// panel with its tab and whether its "Font" section is open (kept while the
// page runs, whichever tab is shown); and the asks that the active terminal
// take the keyboard focus (after the side panel wrote into it).
import type { Slice } from "./slice";
import type { MainView, PanelTab } from "./types";

export interface ViewState {
  mainView: MainView;
  navOpen: boolean;
  settingsOpen: boolean;
  panelTab: PanelTab;
  fontSectionOpen: boolean;
  /** Grows with each ask that the shown active terminal take the focus. */
  terminalFocusAsks: number;
}

export interface ViewActions {
  setMainView: (view: MainView) => void;
  setNavOpen: (open: boolean) => void;
  toggleSettings: () => void;
  openPanel: (tab: PanelTab) => void;
  toggleFontSection: () => void;
  focusTerminal: () => void;
}

export const createViewSlice: Slice<ViewState & ViewActions> = (set) => ({
  mainView: "home",
  navOpen: false,
  settingsOpen: false,
  panelTab: "theme",
  fontSectionOpen: true,
  terminalFocusAsks: 0,

  setMainView: (view) => set({ mainView: view, navOpen: false }),
  setNavOpen: (open) => set({ navOpen: open }),
  toggleSettings: () => set((s) => ({ settingsOpen: !s.settingsOpen })),
  openPanel: (tab) => set({ settingsOpen: true, panelTab: tab }),
  toggleFontSection: () => set((s) => ({ fontSectionOpen: !s.fontSectionOpen })),
  focusTerminal: () => set((s) => ({ terminalFocusAsks: s.terminalFocusAsks + 1 })),
});
