import { describe, expect, it } from "vitest";
import { hostTab as tab, quietStore } from "./testStore";
import { layoutTree, leafIds, makeSplit, setRatioAt, splitLeaf } from "./splitTree";
import type { PaneZone, SplitNode, WorkspaceEntry } from "./types";

const leaf = (sessionId: number): SplitNode => ({ kind: "leaf", sessionId });
const row = (a: SplitNode, b: SplitNode, ratio = 0.5): SplitNode => ({ kind: "split", dir: "row", ratio, a, b });
const col = (a: SplitNode, b: SplitNode, ratio = 0.5): SplitNode => ({ kind: "split", dir: "col", ratio, a, b });
const ws = (id: number, root: SplitNode): WorkspaceEntry => ({ id, name: "Workspace", root });

/** A store with tabs 1..n, the given workspaces, an active id and the next workspace id past them. */
function world(n: number, workspaces: WorkspaceEntry[] = [], active: number | null = 1) {
  const store = quietStore();
  const next = Math.max(1, ...workspaces.map((w) => w.id + 1));
  store.getState().restoreLayout(
    Array.from({ length: n }, (_, i) => tab(i + 1)),
    workspaces,
    active,
    next,
  );
  store.setState({ mainView: "home" });
  return store;
}

describe("split trees", () => {
  it.each<[PaneZone, SplitNode]>([
    ["left", row(leaf(9), leaf(1))],
    ["right", row(leaf(1), leaf(9))],
    ["center", row(leaf(1), leaf(9))],
    ["top", col(leaf(9), leaf(1))],
    ["bottom", col(leaf(1), leaf(9))],
  ])("a drop on zone %s of pane 1 places the new session 9", (zone, want) => {
    expect(makeSplit(zone, 1, 9)).toEqual(want);
    expect(splitLeaf(row(leaf(1), leaf(2)), 1, 9, zone)).toEqual(row(want, leaf(2)));
  });

  it.each<[string, ("a" | "b")[], number, SplitNode]>([
    ["root split, clamped high", [], 0.95, row(leaf(1), col(leaf(2), leaf(3)), 0.8)],
    ["root split, clamped low", [], 0.01, row(leaf(1), col(leaf(2), leaf(3)), 0.2)],
    ["inner split", ["b"], 0.3, row(leaf(1), col(leaf(2), leaf(3), 0.3))],
  ])("setting a ratio: %s", (_name, path, ratio, want) => {
    expect(setRatioAt(row(leaf(1), col(leaf(2), leaf(3))), path, ratio)).toEqual(want);
  });

  it.each<[string, ("a" | "b")[]]>([
    ["a path that ends at a leaf", ["a"]],
    ["a path past a leaf", ["a", "b"]],
  ])("%s changes nothing", (_name, path) => {
    const root = row(leaf(1), col(leaf(2), leaf(3)));
    expect(setRatioAt(root, path, 0.3)).toBe(root);
  });

  it("lays out a row and a column with their dividers", () => {
    const { leaves, dividers } = layoutTree(row(leaf(1), col(leaf(2), leaf(3), 0.25), 0.6));
    expect(leaves.get(1)).toEqual({ x: 0, y: 0, w: 0.6, h: 1 });
    expect(leaves.get(3)!.y).toBeCloseTo(0.25);
    expect(dividers.map((d) => [d.path.join(""), d.dir, d.pos])).toEqual([
      ["", "row", 0.6],
      ["b", "col", 0.25],
    ]);
  });
});

describe("grouping and moving sessions", () => {
  it("grouping B onto A makes a workspace with A left and B right; C dropped on A's centre splits A's half", () => {
    const store = world(3);
    store.getState().groupIntoWorkspace(2, 1);
    expect(store.getState().workspaces).toEqual([ws(1, row(leaf(1), leaf(2)))]);
    expect(store.getState()).toMatchObject({ activeId: 2, mainView: "session", nextWorkspaceId: 2 });
    store.getState().dropTabOnPane(3, 1, "center");
    expect(store.getState().workspaces[0].root).toEqual(row(row(leaf(1), leaf(3)), leaf(2)));
  });

  it("a fifth session joins a workspace by no route", () => {
    const full = ws(1, row(row(leaf(1), leaf(2)), row(leaf(3), leaf(4))));
    const store = world(5, [full], 5);
    const s = () => store.getState();
    s().groupIntoWorkspace(5, 1);
    s().moveSessionToWorkspace(5, 1);
    s().dropTabOnPane(5, 2, "left");
    expect(s().workspaces).toEqual([full]);
    expect(s().activeId).toBe(5);
  });

  it.each<{ name: string; act: (s: ReturnType<ReturnType<typeof world>["getState"]>) => void; want: WorkspaceEntry[] }>(
    [
      {
        name: "grouping a tab with itself",
        act: (s) => s.groupIntoWorkspace(1, 1),
        want: [ws(1, row(leaf(1), leaf(2)))],
      },
      {
        name: "grouping two sessions of one workspace",
        act: (s) => s.groupIntoWorkspace(2, 1),
        want: [ws(1, row(leaf(1), leaf(2)))],
      },
      {
        name: "grouping onto a tab that does not exist",
        act: (s) => s.groupIntoWorkspace(3, 42),
        want: [ws(1, row(leaf(1), leaf(2)))],
      },
      {
        name: "moving into a workspace that does not exist",
        act: (s) => s.moveSessionToWorkspace(3, 7),
        want: [ws(1, row(leaf(1), leaf(2)))],
      },
      {
        name: "moving a session into its own workspace",
        act: (s) => s.moveSessionToWorkspace(2, 1),
        want: [ws(1, row(leaf(1), leaf(2)))],
      },
      {
        name: "moving a session into a workspace appends it with 0.3 of the width",
        act: (s) => s.moveSessionToWorkspace(3, 1),
        want: [ws(1, row(row(leaf(1), leaf(2)), leaf(3), 0.7))],
      },
      {
        name: "grouping a workspace's session onto an ungrouped tab dissolves its old workspace",
        act: (s) => s.groupIntoWorkspace(2, 3),
        want: [ws(2, row(leaf(3), leaf(2)))],
      },
      {
        name: "a session of the workspace dropped on a pane of it moves to its new place",
        act: (s) => s.dropTabOnPane(1, 2, "top"),
        want: [ws(1, col(leaf(1), leaf(2)))],
      },
      {
        name: "dropping a workspace's session on a single pane makes a new workspace and dissolves the old",
        act: (s) => s.dropTabOnPane(2, 3, "bottom"),
        want: [ws(2, col(leaf(3), leaf(2)))],
      },
      {
        name: "dropping a session on its own pane",
        act: (s) => s.dropTabOnPane(3, 3, "left"),
        want: [ws(1, row(leaf(1), leaf(2)))],
      },
    ],
  )("$name", ({ act, want }) => {
    const store = world(3, [ws(1, row(leaf(1), leaf(2)))]);
    act(store.getState());
    expect(store.getState().workspaces).toEqual(want);
  });

  it("dropping a session on its own pane only makes it active", () => {
    const store = world(3, [], 1);
    store.getState().dropTabOnPane(3, 3, "left");
    expect(store.getState()).toMatchObject({ activeId: 3, mainView: "session", workspaces: [] });
  });

  it("taking one of two sessions out dissolves the workspace; both become ungrouped", () => {
    const store = world(2, [ws(1, row(leaf(1), leaf(2)))], 1);
    store.getState().unGroupSession(2);
    expect(store.getState()).toMatchObject({ workspaces: [], activeId: 2, mainView: "session" });
    store.setState({ mainView: "home" });
    store.getState().unGroupSession(2);
    expect(store.getState().mainView).toBe("home");
  });

  it("the invariants hold after every route", () => {
    const store = world(4);
    const s = () => store.getState();
    s().groupIntoWorkspace(2, 1);
    s().dropTabOnPane(3, 2, "right");
    s().moveSessionToWorkspace(4, 1);
    s().groupIntoWorkspace(4, 3);
    s().dropTabOnPane(1, 4, "left");
    const seen = s().workspaces.flatMap((w) => leafIds(w.root));
    expect(new Set(seen).size).toBe(seen.length);
    for (const w of s().workspaces) expect(leafIds(w.root).length).toBeGreaterThanOrEqual(2);
    expect(seen.sort()).toEqual([1, 2, 3, 4]);
  });
});

describe("workspace tabs", () => {
  it("setActiveWorkspace keeps an active session inside it, else picks its first leaf", () => {
    const store = world(4, [ws(1, row(leaf(1), leaf(2))), ws(2, row(leaf(3), leaf(4)))], 2);
    store.getState().setActiveWorkspace(1);
    expect(store.getState()).toMatchObject({ activeId: 2, mainView: "session" });
    store.getState().setActiveWorkspace(2);
    expect(store.getState().activeId).toBe(3);
    store.getState().setActiveWorkspace(9);
    expect(store.getState().activeId).toBe(3);
  });

  it.each([
    {
      name: "closing the active workspace activates the last tab left",
      active: 1,
      want: { activeId: 3, mainView: "session" },
    },
    { name: "closing another workspace keeps the active tab", active: 3, want: { activeId: 3 } },
  ])("$name", ({ active, want }) => {
    const store = world(3, [ws(1, row(leaf(1), leaf(2)))], active);
    store.setState({ mainView: "session" });
    store.getState().closeWorkspace(1);
    expect(store.getState()).toMatchObject({ ...want, workspaces: [] });
    expect(store.getState().sessions.map((t) => t.id)).toEqual([3]);
  });

  it("closing the workspace that holds every tab goes home", () => {
    const store = world(2, [ws(1, row(leaf(1), leaf(2)))], 1);
    store.setState({ mainView: "session" });
    store.getState().closeWorkspace(1);
    expect(store.getState()).toMatchObject({ sessions: [], activeId: null, mainView: "home" });
  });

  it("a divider's ratio stays within 0.2 and 0.8", () => {
    const store = world(2, [ws(1, row(leaf(1), leaf(2)))]);
    store.getState().setSplitRatio(1, [], 0.93);
    expect(store.getState().workspaces[0].root).toEqual(row(leaf(1), leaf(2), 0.8));
    const before = store.getState().workspaces;
    store.getState().setSplitRatio(1, ["a"], 0.4);
    expect(store.getState().workspaces).toBe(before);
  });
});
