import { describe, expect, it } from "vitest";
import { historyInsertTitle, saveButtonState, snippetInsertTitle } from "./panelRules";

describe("history save button", () => {
  const snippets = [{ id: "1", name: "list", command: "ls -l" }];
  it.each([
    { entry: "ls -l", disabled: true, title: "Already in snippets" },
    { entry: "ls  -l", disabled: false, title: "Save as snippet" },
    { entry: "ls", disabled: false, title: "Save as snippet" },
  ])("$entry", ({ entry, disabled, title }) => {
    expect(saveButtonState(entry, snippets)).toEqual({ disabled, title });
  });
});

describe("insert titles", () => {
  it("name the focused shell, or ask for one", () => {
    expect(historyInsertTitle(true)).toBe("Insert into the focused shell");
    expect(historyInsertTitle(false)).toBe("Focus a shell first");
    expect(snippetInsertTitle(true, "df -h")).toBe("Insert into the focused shell: df -h");
    expect(snippetInsertTitle(false, "df -h")).toBe("Focus a shell first — df -h");
  });
});
