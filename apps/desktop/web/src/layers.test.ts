// The page's folders are layers, lowest first: api, store, ui, views, app. A
// module imports from its own layer or lower ones, and a view only from its
// own folder among the views: what two views share belongs in ui/. Within
// api/, no module imports itself through others: its modules stand in an
// order too, so that each can be read without the ones above it; and the
// transport under it (api/transport/: the bridge, its frames and byte
// streams, the listing reader) imports nothing of the commands above it.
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

const transport = "/src/api/transport/";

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
    if (path.startsWith(transport) && target.startsWith("/src/api/") && !target.startsWith(transport)) {
      faults.push(`${path} imports ${m[1]} above the transport`);
      continue;
    }
    const ok =
      to !== null &&
      (to.layer < from.layer || (to.layer === from.layer && (to.view === undefined || to.view === from.view)));
    if (!ok) faults.push(`${path} imports ${m[1]}`);
  }
  return faults;
}

/** The source files a module imports by relative path (type imports too), as paths from the page's root. */
function importsOf(path: string, text: string, known: ReadonlySet<string>): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(/(?:from|import)\s*\(?\s*["'](\.[^"']*)["']/g)) {
    const base = resolve(path, m[1]).slice(0, -1);
    const found = [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`].find((p) => known.has(p));
    if (found) out.push(found);
  }
  return out;
}

/** Each circle of imports among `modules` (path → text), as the paths around it, the smallest first. */
function importCircles(modules: Record<string, string>): string[][] {
  const known = new Set(Object.keys(modules));
  const edges = new Map([...known].map((p) => [p, importsOf(p, modules[p], known)]));
  const circles = new Map<string, string[]>();
  // From each module, a walk along its imports that comes back to it is a circle.
  for (const start of known) {
    const seen = new Set<string>();
    const walk = (at: string, trail: string[]): void => {
      for (const next of edges.get(at) ?? []) {
        if (next === start) {
          const circle = [...trail];
          const first = circle.indexOf([...circle].sort()[0]);
          const turned = [...circle.slice(first), ...circle.slice(0, first)];
          circles.set(turned.join(" → "), turned);
        } else if (!seen.has(next)) {
          seen.add(next);
          walk(next, [...trail, next]);
        }
      }
    };
    walk(start, [start]);
  }
  return [...circles.values()];
}

describe("layers", () => {
  const sources = import.meta.glob<string>("/src/**/*.{ts,tsx}", { query: "?raw", import: "default", eager: true });

  it("every module imports only from its own layer or lower ones", () => {
    const modules = Object.entries(sources).filter(([path]) => path !== "/src/layers.test.ts");
    expect(modules.length).toBeGreaterThan(40);
    expect(modules.flatMap(([path, text]) => importFaults(path, text))).toEqual([]);
  });

  it("no module of api/ imports itself through others", () => {
    const api = Object.fromEntries(Object.entries(sources).filter(([path]) => path.startsWith("/src/api/")));
    expect(Object.keys(api).length).toBeGreaterThan(10);
    expect(importCircles(api)).toEqual([]);
  });

  it.each([
    [
      "a module importing one that imports it back",
      1,
      { "/src/api/a.ts": 'import "./b";', "/src/api/b.ts": 'import type { A } from "./a";' },
    ],
    [
      "a circle of three through an index",
      1,
      {
        "/src/api/index.ts": 'export { x } from "./x";',
        "/src/api/x.ts": 'import { y } from "./y";',
        "/src/api/y.ts": 'import { api } from ".";',
      },
    ],
    [
      "imports that go one way",
      0,
      { "/src/api/a.ts": 'import "./b";', "/src/api/b.ts": 'import "./c";', "/src/api/c.ts": "" },
    ],
  ])("%s: %i circle(s) found", (_, count, modules: Record<string, string>) => {
    expect(importCircles(modules)).toHaveLength(count);
  });

  it.each([
    ["/src/views/hosts/HostsView.tsx", 'import { TerminalView } from "../terminal/TerminalView";', true],
    ["/src/views/hosts/HostsView.tsx", 'import { AppRoot } from "../../app/AppRoot";', true],
    ["/src/ui/PopupMenu.tsx", 'import { HostsView } from "../views/hosts/HostsView";', true],
    ["/src/store/index.ts", 'import { icon } from "../ui/icons";', true],
    ["/src/api/index.ts", 'import { pageStore } from "../store";', true],
    ["/src/api/transport/bridge.ts", 'import type { Invoke } from "../invoke";', true],
    ["/src/api/transport/listing.ts", 'import { api } from "..";', true],
    ["/src/api/sftp.ts", 'import { listing } from "./transport/listing";', false],
    ["/src/api/transport/listing.ts", 'import type { PieceSink } from "./bridge";', false],
    ["/src/misc/thing.ts", "", true],
    ["/src/views/hosts/HostsView.tsx", 'import "./hosts.css";\nimport { api } from "../../api";', false],
    ["/src/views/terminal/TerminalView.tsx", 'import { PopupMenu } from "../../ui/PopupMenu";', false],
    ["/src/app/SessionArea.tsx", 'import { TerminalView } from "../views/terminal/TerminalView";', false],
    ["/src/app/restore/deps.ts", 'import { pageStore } from "../../store";', false],
  ])("%s: %j is refused: %s", (path, text, refused) => {
    expect(importFaults(path, text).length > 0).toBe(refused);
  });
});
