import { describe, expect, it } from "vitest";
import { defaultKbdKeys } from "../store/onScreenKeyDefaults";
import { enabledKeys, expandKeySeq, onScreenKeys, showKeySeq } from "./onScreenKeys";

describe("on-screen key table", () => {
  it("has unique ids, and the defaults are table keys in table order", () => {
    const ids = onScreenKeys.map((k) => k.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(enabledKeys(defaultKbdKeys).map((k) => k.id)).toEqual(defaultKbdKeys);
  });
});

describe("enabledKeys", () => {
  it.each([
    { ids: ["ctrl-r", "esc"], shown: ["esc", "ctrl-r"] },
    { ids: ["alt-bs", "nonsense", "tab", "tab"], shown: ["tab", "alt-bs"] },
    { ids: [], shown: [] },
  ])("$ids shows $shown", ({ ids, shown }) => {
    expect(enabledKeys(ids).map((k) => k.id)).toEqual(shown);
  });
});

describe("expandKeySeq and showKeySeq", () => {
  it.each([
    { text: "ls\\e[A", newline: true, seq: "ls\x1b[A\n", shown: "ls␛[A⏎" },
    { text: "\\e[A", newline: true, seq: "\x1b[A\n", shown: "␛[A⏎" },
    { text: "\\e\\e", newline: false, seq: "\x1b\x1b", shown: "␛␛" },
    { text: "a\\b\\E", newline: false, seq: "a\\b\\E", shown: "a\\b\\E" },
    { text: "\\\\e", newline: false, seq: "\\\x1b", shown: "\\␛" },
    { text: "x\ty", newline: false, seq: "x\ty", shown: "x⇥y" },
    { text: "\x01\x7f", newline: false, seq: "\x01\x7f", shown: "\\x01\\x7f" },
    { text: "  ", newline: false, seq: "  ", shown: "  " },
  ])("$text (newline $newline)", ({ text, newline, seq, shown }) => {
    expect(expandKeySeq(text, newline)).toBe(seq);
    expect(showKeySeq(seq)).toBe(shown);
  });
});
