import { describe, expect, it } from "vitest";
import { readSettings, type StoredSettings } from "./settings";
import { defaultKbdKeys } from "./onScreenKeyDefaults";

const fromMap = (stored: Record<string, string>) => (key: string) => stored[key] ?? null;
const read = (stored: Record<string, string>) => readSettings(fromMap(stored));

describe("stored settings", () => {
  it("defaults when nothing is stored", () => {
    expect(read({})).toEqual<StoredSettings>({
      filesSidebarOpen: true,
      sidebarSyncCd: true,
      commandHistory: [],
      terminalThemeId: "corvane-dark",
      sftpThemeId: undefined,
      fontFamily: "Menlo, Monaco, monospace",
      fontSize: 14,
      tuiWheelMode: "arrows",
      kbdMode: "floating",
      kbdKeys: [...defaultKbdKeys],
      kbdCustom: [],
      kbdFloatPos: { side: "right", y: 0.4 },
      kbdFloatCollapsed: false,
      restoreOnLaunch: true,
    });
    expect(defaultKbdKeys).toHaveLength(20);
  });

  it.each<[string, Record<string, string>, Partial<StoredSettings>]>([
    ["font size below range", { "corvane.fontSize": "9" }, { fontSize: 10 }],
    ["font size above range", { "corvane.fontSize": "30" }, { fontSize: 24 }],
    ["font size not a number", { "corvane.fontSize": "abc" }, { fontSize: 14 }],
    ["font size zero", { "corvane.fontSize": "0" }, { fontSize: 14 }],
    ["font size empty", { "corvane.fontSize": "" }, { fontSize: 14 }],
    ["font size in range", { "corvane.fontSize": "17" }, { fontSize: 17 }],
    ["empty kbdKeys list stays empty", { "corvane.kbdKeys": "[]" }, { kbdKeys: [] }],
    ["null kbdKeys gives the defaults", { "corvane.kbdKeys": "null" }, { kbdKeys: [...defaultKbdKeys] }],
    ["object kbdKeys gives the defaults", { "corvane.kbdKeys": '{"a":1}' }, { kbdKeys: [...defaultKbdKeys] }],
    ["kbdKeys drops non-text entries", { "corvane.kbdKeys": '["esc",3,null,"nope"]' }, { kbdKeys: ["esc", "nope"] }],
    [
      "float side other than left/right",
      { "corvane.kbdFloatPos": '{"side":"top","y":0.5}' },
      { kbdFloatPos: { side: "right", y: 0.4 } },
    ],
    ["float y clamped", { "corvane.kbdFloatPos": '{"side":"left","y":2}' }, { kbdFloatPos: { side: "left", y: 0.95 } }],
    [
      "float y not a number",
      { "corvane.kbdFloatPos": '{"side":"left","y":"0.5"}' },
      { kbdFloatPos: { side: "right", y: 0.4 } },
    ],
    ["float pos unparsable", { "corvane.kbdFloatPos": "{" }, { kbdFloatPos: { side: "right", y: 0.4 } }],
    ["history unparsable", { "corvane.cmdHistory": "[oops" }, { commandHistory: [] }],
    ["history not a list", { "corvane.cmdHistory": '"ls"' }, { commandHistory: [] }],
    ["history drops non-text", { "corvane.cmdHistory": '["ls",1,{"x":1},"pwd"]' }, { commandHistory: ["ls", "pwd"] }],
    [
      "custom keys need text id, label and seq",
      { "corvane.kbdCustom": '[{"id":"custom-1","label":"x","seq":"y"},{"id":"c","label":"x"},7,null]' },
      { kbdCustom: [{ id: "custom-1", label: "x", seq: "y" }] },
    ],
    ["custom keys not a list", { "corvane.kbdCustom": "{}" }, { kbdCustom: [] }],
    ["stored empty theme stays empty", { "corvane.theme": "" }, { terminalThemeId: "" }],
    ["stored empty font family stays empty", { "corvane.fontFamily": "" }, { fontFamily: "" }],
    ["empty sftp theme is absent", { "corvane.sftpTheme": "" }, { sftpThemeId: undefined }],
    ["sftp theme kept", { "corvane.sftpTheme": "dracula" }, { sftpThemeId: "dracula" }],
    [
      "flags",
      { "corvane.filesSidebar": "0", "corvane.sidebarSyncCd": "no", "corvane.kbdFloatCollapsed": "1" },
      { filesSidebarOpen: false, sidebarSyncCd: true, kbdFloatCollapsed: true },
    ],
    ["restore off only for off", { "corvane.restoreOnLaunch": "off" }, { restoreOnLaunch: false }],
    ["restore on for anything else", { "corvane.restoreOnLaunch": "0" }, { restoreOnLaunch: true }],
    [
      "modes need their exact words",
      { "corvane.tuiWheel": "Ignore", "corvane.kbdMode": "bar" },
      { tuiWheelMode: "arrows", kbdMode: "bar" },
    ],
  ])("%s", (_name, stored, want) => {
    expect(read(stored)).toMatchObject(want);
  });
});
