// @vitest-environment jsdom
// The permissions dialog in a real DOM: a refused or failed apply shows its
// text inside the dialog, which stays open for another try.
import "../../ui/testDom";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { SftpEntry } from "../../api";
import { PermissionsDialog } from "./PaneDialogs";

const entry: SftpEntry = {
  name: "notes.txt",
  path: "/home/me/notes.txt",
  isDir: false,
  isSymlink: false,
  size: 1,
  modified: 0,
  permissions: null,
};

describe("PermissionsDialog", () => {
  let host: HTMLDivElement;
  let root: Root;
  beforeEach(() => {
    host = document.createElement("div");
    document.body.append(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
  });

  /** Shows the dialog whose apply answers with the next of `answers` (a text rejects). */
  function show(answers: (string | null)[]) {
    const applied: string[] = [];
    let closed = 0;
    const onApply = (text: string) => {
      applied.push(text);
      const answer = answers.shift() ?? null;
      return answer === null ? Promise.resolve() : Promise.reject(new Error(answer));
    };
    act(() => root.render(<PermissionsDialog entry={entry} onApply={onApply} onCancel={() => closed++} />));
    const input = host.querySelector("input")!;
    const apply = async (text: string) => {
      // React reads the value through the input's own setter, as typing sets it.
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, text);
      act(() => {
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await act(async () => {
        host.querySelector("form")!.requestSubmit();
        await Promise.resolve();
      });
    };
    return {
      apply,
      applied,
      closed: () => closed,
      error: () => host.querySelector(".modal .connect-error")?.textContent ?? null,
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
    expect(host.querySelector(".modal")).not.toBeNull();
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
