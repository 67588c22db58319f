// A part of the page whose controls come and go (a form that closes, a
// picker that gives way to a list, a button disabled by its own press) keeps
// the keyboard's focus: when the element inside it that had the focus is
// gone or disabled, and the focus fell to the page's body with it, `refocus`
// gives it to what comes next there. Without this the next Tab starts again
// from the top of the page. Browsers do not all tell of a focused element's
// removal (WebKit fires no focusout for it), so removals are watched too.
import { useEffect, type RefObject } from "react";

/** `refocus` should stay the same function across renders (`useCallback`): a new one watches anew. */
export function useFocusKeeper(root: RefObject<HTMLElement>, refocus: () => void): void {
  useEffect(() => {
    const el = root.current;
    if (!el) return;
    let last: HTMLElement | null = null;
    let waiting = false;
    const gone = () => last !== null && (!last.isConnected || last.matches(":disabled"));
    // Once the change that took the element is done, before the page is drawn: a focus
    // the change gave elsewhere stands.
    const settle = () => {
      waiting = false;
      const active = document.activeElement;
      const dropped = active === null || active === document.body;
      if (gone() && dropped && el.isConnected && el.getClientRects().length > 0) refocus();
      if (gone() || !el.contains(document.activeElement)) last = null;
    };
    const check = () => {
      if (waiting || last === null) return;
      waiting = true;
      queueMicrotask(settle);
    };
    const onFocusIn = (e: FocusEvent) => {
      last = e.target instanceof HTMLElement ? e.target : null;
    };
    const observer = new MutationObserver(() => {
      if (gone()) check();
    });
    el.addEventListener("focusin", onFocusIn);
    el.addEventListener("focusout", check);
    observer.observe(el, { childList: true, subtree: true });
    return () => {
      el.removeEventListener("focusin", onFocusIn);
      el.removeEventListener("focusout", check);
      observer.disconnect();
      last = null;
    };
  }, [root, refocus]);
}
