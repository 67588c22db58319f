// Preferences read once at page load. Each key falls back to its default when
// it is absent or holds a value of the wrong shape; nothing here throws.
import { parseStoredJson } from "./storage";
import { defaultKbdKeys } from "./onScreenKeyDefaults";

export type TuiWheelMode = "arrows" | "ignore";
export type KbdMode = "bar" | "floating";
export interface KbdCustomKey {
  id: string;
  label: string;
  seq: string;
}
export interface KbdFloatPos {
  side: "left" | "right";
  y: number;
}

export interface StoredSettings {
  filesSidebarOpen: boolean;
  sidebarSyncCd: boolean;
  commandHistory: string[];
  terminalThemeId: string;
  sftpThemeId: string | undefined;
  fontFamily: string;
  fontSize: number;
  tuiWheelMode: TuiWheelMode;
  kbdMode: KbdMode;
  kbdKeys: string[];
  kbdCustom: KbdCustomKey[];
  kbdFloatPos: KbdFloatPos;
  kbdFloatCollapsed: boolean;
  restoreOnLaunch: boolean;
}

export const storageKeys = {
  filesSidebarOpen: "corvane.filesSidebar",
  sidebarSyncCd: "corvane.sidebarSyncCd",
  commandHistory: "corvane.cmdHistory",
  terminalThemeId: "corvane.theme",
  sftpThemeId: "corvane.sftpTheme",
  fontFamily: "corvane.fontFamily",
  fontSize: "corvane.fontSize",
  tuiWheelMode: "corvane.tuiWheel",
  kbdMode: "corvane.kbdMode",
  kbdKeys: "corvane.kbdKeys",
  kbdCustom: "corvane.kbdCustom",
  kbdFloatPos: "corvane.kbdFloatPos",
  kbdFloatCollapsed: "corvane.kbdFloatCollapsed",
  restoreOnLaunch: "corvane.restoreOnLaunch",
} as const;

/** The notepad's text: read when its tab is shown, not with the preferences. */
export const notesKey = "corvane.notes";

export const defaultTerminalThemeId = "corvane-dark";
export const defaultFontFamily = "Menlo, Monaco, monospace";
export const maxCommandHistory = 100;

export function clampFontSize(size: number): number {
  return Math.min(24, Math.max(10, size));
}

export function clampFloatY(y: number): number {
  return Math.min(0.95, Math.max(0.05, y));
}

export function readFontSize(text: string | null): number {
  const n = text === null ? 0 : Number(text);
  return clampFontSize(n === 0 || Number.isNaN(n) ? 14 : n);
}

function readTextList(text: string | null): string[] | null {
  const value = parseStoredJson(text);
  if (!Array.isArray(value)) return null;
  return value.filter((item): item is string => typeof item === "string");
}

function isText(value: unknown): value is string {
  return typeof value === "string";
}

export function readKbdCustom(text: string | null): KbdCustomKey[] {
  const value = parseStoredJson(text);
  if (!Array.isArray(value)) return [];
  const keys: KbdCustomKey[] = [];
  for (const item of value) {
    if (item === null || typeof item !== "object") continue;
    const { id, label, seq } = item as Record<string, unknown>;
    if (isText(id) && isText(label) && isText(seq)) keys.push({ id, label, seq });
  }
  return keys;
}

export function readKbdFloatPos(text: string | null): KbdFloatPos {
  const value = parseStoredJson(text);
  if (value !== null && typeof value === "object" && !Array.isArray(value)) {
    const { side, y } = value as Record<string, unknown>;
    if ((side === "left" || side === "right") && typeof y === "number") {
      return { side, y: clampFloatY(y) };
    }
  }
  return { side: "right", y: 0.4 };
}

export function readSettings(read: (key: string) => string | null): StoredSettings {
  const k = storageKeys;
  const sftpTheme = read(k.sftpThemeId);
  return {
    filesSidebarOpen: read(k.filesSidebarOpen) !== "0",
    sidebarSyncCd: read(k.sidebarSyncCd) !== "0",
    commandHistory: (readTextList(read(k.commandHistory)) ?? []).slice(0, maxCommandHistory),
    terminalThemeId: read(k.terminalThemeId) ?? defaultTerminalThemeId,
    sftpThemeId: sftpTheme === null || sftpTheme === "" ? undefined : sftpTheme,
    fontFamily: read(k.fontFamily) ?? defaultFontFamily,
    fontSize: readFontSize(read(k.fontSize)),
    tuiWheelMode: read(k.tuiWheelMode) === "ignore" ? "ignore" : "arrows",
    kbdMode: read(k.kbdMode) === "bar" ? "bar" : "floating",
    kbdKeys: readTextList(read(k.kbdKeys)) ?? [...defaultKbdKeys],
    kbdCustom: readKbdCustom(read(k.kbdCustom)),
    kbdFloatPos: readKbdFloatPos(read(k.kbdFloatPos)),
    kbdFloatCollapsed: read(k.kbdFloatCollapsed) === "1",
    restoreOnLaunch: read(k.restoreOnLaunch) !== "off",
  };
}
