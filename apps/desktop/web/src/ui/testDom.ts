// Imported first by the page's tests that render React into jsdom: act()
// knows it runs in a test, and jsdom, which lays nothing out, gets a
// ResizeObserver that never reports.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach } from "vitest";

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};

/**
 * An element in the document with a React root in it, made before each test
 * of the file (or block) that asks, then unmounted and removed after it.
 */
export function mountEachTest(): { readonly host: HTMLDivElement; readonly root: Root } {
  const mount = {} as { host: HTMLDivElement; root: Root };
  beforeEach(() => {
    mount.host = document.createElement("div");
    document.body.append(mount.host);
    mount.root = createRoot(mount.host);
  });
  afterEach(() => {
    act(() => mount.root.unmount());
    mount.host.remove();
  });
  return mount;
}
