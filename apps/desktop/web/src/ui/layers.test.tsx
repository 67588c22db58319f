// @vitest-environment jsdom
// Menus and dialogs in a real DOM: a key that closes one never reaches the
// element that had the focus (a terminal's input, here a plain field that
// records its keys); menus move with the arrow keys; a dialog takes the focus,
// keeps it and gives it back.
import { mountEachTest } from "./testDom";
import { act } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { DialogFrame } from "./DialogFrame";
import { moveFocusOut } from "./layers";
import { PopupMenu, type MenuItem } from "./PopupMenu";

type Open = "none" | "menu" | "dialog" | "prompt" | "both";

/** A field standing in for the terminal, and the menu or dialogs it opens. */
function Page({ open, setOpen, items }: { open: Open; setOpen: (o: Open) => void; items: MenuItem[] }) {
  return (
    <>
      <button type="button" id="before">
        before
      </button>
      <textarea id="term" />
      {(open === "menu" || open === "both") && <PopupMenu x={1} y={1} items={items} onClose={() => setOpen("none")} />}
      {(open === "dialog" || open === "both") && (
        <DialogFrame onDismiss={() => setOpen(open === "both" ? "menu" : "none")} onSubmit={(e) => e.preventDefault()}>
          <input id="first" />
          <button type="button" id="disabled" disabled>
            off
          </button>
          <button type="submit" id="last">
            save
          </button>
        </DialogFrame>
      )}
      {open === "prompt" && (
        <DialogFrame>
          <button type="button" id="accept">
            accept
          </button>
          <button type="button" id="reject" data-autofocus="">
            reject
          </button>
        </DialogFrame>
      )}
      <button type="button" id="after">
        after
      </button>
    </>
  );
}

describe("menus and dialogs as layers", () => {
  const mount = mountEachTest();
  /** Keys that reached the stand-in terminal. */
  let termKeys: string[];
  const items: MenuItem[] = [
    { label: "Copy", action: () => {}, disabled: true },
    { label: "Paste", action: () => {} },
    { label: "Reset", action: () => {} },
  ];
  const render = (open: Open) => mount.root.render(<Page open={open} setOpen={render} items={items} />);

  const byId = (id: string) => document.getElementById(id)!;
  const focused = () => document.activeElement?.id ?? document.activeElement?.tagName;
  /** A key pressed where the focus is, as the browser sends it: it bubbles to the window. */
  const press = (key: string, init: KeyboardEventInit = {}) =>
    act(() => {
      (document.activeElement ?? document.body).dispatchEvent(
        new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }),
      );
    });
  const show = (o: Open) => act(() => render(o));

  beforeEach(() => {
    termKeys = [];
    show("none");
    byId("term").addEventListener("keydown", (e) => termKeys.push(e.key));
    byId("term").focus();
  });

  it("closes a menu on Escape without the key reaching the field that had the focus, which gets it back", () => {
    show("menu");
    expect(document.activeElement?.textContent).toBe("Paste");
    press("Escape");
    expect(document.querySelector(".context-menu")).toBeNull();
    expect(focused()).toBe("term");
    press("x");
    expect(termKeys).toEqual(["x"]);
  });

  it("keeps Escape from the field even while that field holds the focus", () => {
    show("menu");
    act(() => byId("term").focus());
    press("Escape");
    expect(document.querySelector(".context-menu")).toBeNull();
    expect(termKeys).toEqual([]);
  });

  it.each([
    ["ArrowDown", ["Reset", "Paste", "Reset"]],
    ["ArrowUp", ["Reset", "Paste", "Reset"]],
  ])("moves through the enabled items with %s, round at the ends", (key, seen) => {
    show("menu");
    const labels: string[] = [];
    for (let i = 0; i < seen.length; i++) {
      press(key);
      labels.push(document.activeElement?.textContent ?? "");
    }
    expect(labels).toEqual(seen);
    press("Home");
    expect(document.activeElement?.textContent).toBe("Paste");
    press("End");
    expect(document.activeElement?.textContent).toBe("Reset");
    expect(termKeys).toEqual([]);
  });

  it("closes a menu on Tab, giving the focus back", () => {
    show("menu");
    press("Tab");
    expect(document.querySelector(".context-menu")).toBeNull();
    expect(focused()).toBe("term");
  });

  it("gives a dialog the focus, keeps Tab inside it and gives the focus back on Escape", () => {
    show("dialog");
    expect(focused()).toBe("first");
    press("Tab", { shiftKey: true });
    expect(focused()).toBe("last");
    press("Tab");
    expect(focused()).toBe("first");
    // Focus taken from outside (a terminal refocusing itself) comes back.
    act(() => byId("after").focus());
    expect(focused()).toBe("first");
    press("Escape");
    expect(document.querySelector(".modal")).toBeNull();
    expect(focused()).toBe("term");
    expect(termKeys).toEqual([]);
  });

  it("swallows Escape in a dialog that must be answered, whose marked button has the focus", () => {
    show("prompt");
    expect(focused()).toBe("reject");
    press("Escape");
    expect(document.querySelector(".modal")).not.toBeNull();
    expect(termKeys).toEqual([]);
  });

  it("closes only the newest layer on Escape", () => {
    show("menu");
    show("both");
    press("Escape");
    expect(document.querySelector(".modal")).toBeNull();
    expect(document.querySelector(".context-menu")).not.toBeNull();
    expect(document.activeElement?.textContent).toBe("Paste");
    press("Escape");
    expect(document.querySelector(".context-menu")).toBeNull();
    expect(termKeys).toEqual([]);
  });

  it("moves the focus out of an element that keeps Tab, either way, round at the ends", () => {
    moveFocusOut(byId("term"), false);
    expect(focused()).toBe("after");
    moveFocusOut(byId("term"), true);
    expect(focused()).toBe("before");
    moveFocusOut(byId("after"), false);
    expect(focused()).toBe("before");
  });
});
