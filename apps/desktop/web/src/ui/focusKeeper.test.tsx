// @vitest-environment jsdom
// The focus keeper in a real DOM: a control that had the focus and went gives
// it to what comes next; a focus taken elsewhere, or a hidden part, stays.
import { mountEachTest } from "./testDom";
import { act, useCallback, useRef, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useFocusKeeper } from "./focusKeeper";

/** A part with a form that closes, a list the focus goes back to, and a way to hide it. */
function Part({ shown }: { shown: boolean }) {
  const root = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [form, setForm] = useState(true);
  useFocusKeeper(
    root,
    useCallback(() => list.current?.focus(), []),
  );
  return (
    <div ref={root} data-shown={shown}>
      {form && (
        <button type="button" className="close" onClick={() => setForm(false)}>
          close
        </button>
      )}
      <div ref={list} className="list" tabIndex={0} />
    </div>
  );
}

const mount = mountEachTest();
let outside: HTMLButtonElement;
beforeEach(() => {
  outside = document.createElement("button");
  document.body.append(outside);
  // jsdom lays nothing out: a shown part has a box.
  vi.spyOn(Element.prototype, "getClientRects").mockImplementation(function (this: Element) {
    const shown = this.closest("[data-shown]")?.getAttribute("data-shown") === "true";
    return (shown ? [{}] : []) as unknown as DOMRectList;
  });
});
afterEach(() => {
  outside.remove();
  vi.restoreAllMocks();
});

describe("useFocusKeeper", () => {
  it.each([
    ["the control that had it goes", true, false, "list"],
    ["the focus went elsewhere first", true, true, "outside"],
    ["the part is hidden", false, false, "body"],
  ])("when %s, the focus lands on the %s", async (_what, shown, away, lands) => {
    act(() => mount.root.render(<Part shown={shown} />));
    const close = mount.host.querySelector<HTMLButtonElement>(".close")!;
    close.focus();
    if (away) outside.focus();
    await act(async () => {
      close.click();
      await Promise.resolve();
    });
    const at = { list: mount.host.querySelector(".list"), outside, body: document.body }[lands];
    expect(document.activeElement).toBe(at);
  });
});
