// @vitest-environment jsdom
// The pane's dialogs in a real DOM: the delete confirmation's hint, and the
// permissions dialog, where a refused or failed apply shows its text inside
// the dialog, which stays open for another try.
import { mountEachTest } from "../../ui/testDom";
import { act } from "react";
import { describe, expect, it } from "vitest";
import type { SftpEntry } from "../../api";
import { DeleteDialog, PermissionsDialog } from "./PaneDialogs";

const entry: SftpEntry = {
  name: "notes.txt",
  path: "/home/me/notes.txt",
  isDir: false,
  isSymlink: false,
  size: 1,
  modified: 0,
  permissions: null,
};

const mount = mountEachTest();

describe("DeleteDialog", () => {
  const named = (name: string): SftpEntry => ({ ...entry, name, path: `/home/me/${name}` });
  const hint = (names: string[], count = names.length) => {
    const first = names.slice(0, 5).map(named);
    act(() => mount.root.render(<DeleteDialog asked={{ count, first }} onDelete={() => {}} onCancel={() => {}} />));
    return mount.host.querySelector(".modal .hint")!;
  };

  it.each<[string[], number, string]>([
    [["a"], 1, "a. Folders are deleted recursively."],
    [["a", "b", "c", "d", "e"], 5, "a, b, c, d, e. Folders are deleted recursively."],
    [["a", "b", "c", "d", "e"], 7, "a, b, c, d, e and 2 more. Folders are deleted recursively."],
    [["a", "b", "c", "d", "e"], 1_000_000, "a, b, c, d, e and 999995 more. Folders are deleted recursively."],
  ])("the hint of %j among %d names", (names, count, text) => {
    expect(hint(names, count).textContent).toBe(text);
  });

  it("quotes each name isolated, its hidden characters as escapes", () => {
    const shown = hint(["\u202etxt.exe", "exe.txt"]);
    expect(shown.textContent).toBe("\\u202Etxt.exe, exe.txt. Folders are deleted recursively.");
    expect([...shown.querySelectorAll("bdi")].map((b) => b.textContent)).toEqual(["\\u202Etxt.exe", "exe.txt"]);
    expect([...shown.querySelectorAll(".name-escape")].map((e) => e.textContent)).toEqual(["\\u202E"]);
  });
});

describe("PermissionsDialog", () => {
  /** Shows the dialog whose apply answers with the next of `answers` (a text rejects). */
  function show(answers: (string | null)[]) {
    const applied: string[] = [];
    let closed = 0;
    const onApply = (text: string) => {
      applied.push(text);
      const answer = answers.shift() ?? null;
      return answer === null ? Promise.resolve() : Promise.reject(new Error(answer));
    };
    act(() => mount.root.render(<PermissionsDialog entry={entry} onApply={onApply} onCancel={() => closed++} />));
    const input = mount.host.querySelector("input")!;
    const apply = async (text: string) => {
      // React reads the value through the input's own setter, as typing sets it.
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, text);
      act(() => {
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await act(async () => {
        mount.host.querySelector("form")!.requestSubmit();
        await Promise.resolve();
      });
    };
    return {
      apply,
      applied,
      closed: () => closed,
      error: () => mount.host.querySelector(".modal .connect-error")?.textContent ?? null,
    };
  }

  it.each([
    ["a local pane's failure", "Operation not permitted (os error 1)"],
    ["a remote pane's failure", "sftp error: permission denied"],
    ["a refused text", "invalid octal mode: rw"],
  ])("shows %s in the dialog and stays open", async (_what, text) => {
    const d = show([text]);
    await d.apply("rw");
    expect(d.error()).toBe(text);
    expect(d.closed()).toBe(0);
    expect(mount.host.querySelector(".modal")).not.toBeNull();
  });

  it("clears the error on the next try and closes once the mode is set", async () => {
    const d = show(["Operation not permitted (os error 1)", null]);
    await d.apply("7777");
    expect(d.error()).toBe("Operation not permitted (os error 1)");
    await d.apply("644");
    expect(d.applied).toEqual(["7777", "644"]);
    expect(d.closed()).toBe(1);
    expect(d.error()).toBeNull();
  });
});
