// The preferences kept in local storage: read once when the store is made,
// and written through on every change.
import {
  clampFloatY,
  clampFontSize,
  maxCommandHistory,
  readSettings,
  storageKeys as K,
  type KbdCustomKey,
  type KbdFloatPos,
  type KbdMode,
  type StoredSettings,
  type TuiWheelMode,
} from "./settings";
import type { Slice } from "./slice";

export type PreferencesState = StoredSettings;

export interface PreferencesActions {
  setFilesSidebarOpen: (open: boolean) => void;
  setSidebarSyncCd: (on: boolean) => void;
  setKbdFloatCollapsed: (collapsed: boolean) => void;
  setRestoreOnLaunch: (on: boolean) => void;
  setTerminalTheme: (id: string) => void;
  setSftpThemeId: (id: string | undefined) => void;
  setFontFamily: (family: string) => void;
  setFontSize: (size: number) => void;
  setTuiWheelMode: (mode: TuiWheelMode) => void;
  setKbdMode: (mode: KbdMode) => void;
  toggleKbdKey: (id: string) => void;
  addKbdCustom: (label: string, seq: string) => void;
  removeKbdCustom: (id: string) => void;
  setKbdFloatPos: (pos: KbdFloatPos) => void;
  addCommand: (text: string) => void;
  removeCommand: (text: string) => void;
}

/** Random bytes in hex: two keys added within one millisecond still differ. */
function randomHex(bytes: number): string {
  return Array.from(crypto.getRandomValues(new Uint8Array(bytes)), (b) => b.toString(16).padStart(2, "0")).join("");
}

export const createPreferencesSlice: Slice<PreferencesState & PreferencesActions> = (set, get, deps) => {
  // Written to local storage first, then set.
  const persist = (key: string, text: string, patch: Partial<PreferencesState>) => {
    deps.writeStored(key, text);
    set(patch);
  };
  const flag = (on: boolean) => (on ? "1" : "0");

  return {
    ...readSettings(deps.readStored),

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

    toggleKbdKey: (id) => {
      const cur = get().kbdKeys;
      const next = cur.includes(id) ? cur.filter((k) => k !== id) : [...cur, id];
      persist(K.kbdKeys, JSON.stringify(next), { kbdKeys: next });
    },
    addKbdCustom: (label, seq) => {
      const key: KbdCustomKey = { id: `custom-${randomHex(16)}`, label, seq };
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
  };
};
