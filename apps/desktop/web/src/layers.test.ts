// The page's folders are layers, lowest first: api, store, ui, views, app. A
// module imports from its own layer or lower ones, and a view only from its
// own folder among the views: what two views share belongs in ui/.
import { describe, expect, it } from "vitest";

const layers = ["api", "store", "ui", "views", "app"] as const;

interface Place {
  layer: number;
  /** The view's folder name, for views. */
  view?: string;
}

function placeOf(path: string): Place | null {
  const [, top, sub] = /^\/src\/([^/]+)\/(?:([^/]+)\/)?/.exec(path) ?? [];
  const layer = layers.indexOf(top as (typeof layers)[number]);
  if (layer < 0) return null;
  return top === "views" ? { layer, view: sub } : { layer };
}

/** The path a relative import names, from the importing module's folder. */
function resolve(from: string, spec: string): string {
  const parts = from.split("/").slice(0, -1);
  for (const part of spec.split("/")) {
    if (part === "..") parts.pop();
    else if (part !== ".") parts.push(part);
  }
  return `${parts.join("/")}/`;
}

/** The imports of one module that break the layer order. */
function importFaults(path: string, text: string): string[] {
  const from = placeOf(path);
  if (!from) return [`${path} is in no layer folder`];
  const faults: string[] = [];
  for (const m of text.matchAll(/(?:from|import)\s*\(?\s*["'](\.[^"']*)["']/g)) {
    const target = resolve(path, m[1]);
    // Files beside the page (the command list) are data, not a layer.
    if (!target.startsWith("/src/")) continue;
    const to = placeOf(target);
    const ok =
      to !== null &&
      (to.layer < from.layer || (to.layer === from.layer && (to.view === undefined || to.view === from.view)));
    if (!ok) faults.push(`${path} imports ${m[1]}`);
  }
  return faults;
}

describe("layers", () => {
  const sources = import.meta.glob<string>("/src/**/*.{ts,tsx}", { query: "?raw", import: "default", eager: true });

  it("every module imports only from its own layer or lower ones", () => {
    const modules = Object.entries(sources).filter(([path]) => path !== "/src/layers.test.ts");
    expect(modules.length).toBeGreaterThan(40);
    expect(modules.flatMap(([path, text]) => importFaults(path, text))).toEqual([]);
  });

  it.each([
    ["/src/views/hosts/HostsView.tsx", 'import { TerminalView } from "../terminal/TerminalView";', true],
    ["/src/views/hosts/HostsView.tsx", 'import { AppRoot } from "../../app/AppRoot";', true],
    ["/src/ui/PopupMenu.tsx", 'import { HostsView } from "../views/hosts/HostsView";', true],
    ["/src/store/index.ts", 'import { icon } from "../ui/icons";', true],
    ["/src/api/index.ts", 'import { pageStore } from "../store";', true],
    ["/src/misc/thing.ts", "", true],
    ["/src/views/hosts/HostsView.tsx", 'import "./hosts.css";\nimport { api } from "../../api";', false],
    ["/src/views/terminal/TerminalView.tsx", 'import { PopupMenu } from "../../ui/PopupMenu";', false],
    ["/src/app/SessionArea.tsx", 'import { TerminalView } from "../views/terminal/TerminalView";', false],
    ["/src/app/restore/deps.ts", 'import { pageStore } from "../../store";', false],
  ])("%s: %j is refused: %s", (path, text, refused) => {
    expect(importFaults(path, text).length > 0).toBe(refused);
  });
});
