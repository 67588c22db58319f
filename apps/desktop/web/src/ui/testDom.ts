// Imported first by the page's tests that render React into jsdom: act()
// knows it runs in a test, and jsdom, which lays nothing out, gets a
// ResizeObserver that never reports.
declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};

export {};
