import { describe, expect, it } from "vitest";
import { customKeyToAdd } from "./customKey";

describe("adding a custom key", () => {
  it.each([
    { label: " up ", content: "ls\\e[A", enter: true, key: { label: "up", seq: "ls\x1b[A\n" } },
    { label: "x", content: "a", enter: false, key: { label: "x", seq: "a" } },
    { label: "sp", content: "  ", enter: false, key: { label: "sp", seq: "  " } },
    { label: "   ", content: "ls", enter: true, key: null },
    { label: "up", content: "", enter: true, key: null },
  ])("label $label, content $content", ({ label, content, enter, key }) => {
    expect(customKeyToAdd(label, content, enter)).toEqual(key);
  });
});
