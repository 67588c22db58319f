import { describe, expect, it } from "vitest";
import { hostTab as tab, quietStore } from "../store/testStore";
import type { Divider } from "../store/splitTree";
import type { DropTarget, SplitNode } from "../store/types";
import { dividerRatio } from "./dividers";
import { applyDrop, paneZone, passedThreshold, tabZone } from "./dragDrop";

const leaf = (sessionId: number): SplitNode => ({ kind: "leaf", sessionId });

function storeWith(ids: number[], root?: SplitNode) {
  const store = quietStore();
  store.getState().restoreLayout(ids.map(tab), root ? [{ id: 1, name: "Workspace", root }] : [], ids[0], 2);
  return store;
}

describe("drop zones", () => {
  it.each([
    [0, "before"],
    [24, "before"],
    [26, "group"],
    [50, "group"],
    [74, "group"],
    [76, "after"],
    [100, "after"],
  ] as const)("a tab 100 px wide at x %d is %s", (x, zone) => {
    expect(tabZone(x, 100)).toBe(zone);
  });

  it.each([
    [10, 10, "left"], // corners belong to the sides
    [190, 90, "right"],
    [100, 10, "top"],
    [100, 90, "bottom"],
    [100, 50, "center"],
    [60, 50, "center"],
    [49, 50, "left"],
  ] as const)("a pane 200 × 100 at (%d, %d) is %s", (x, y, zone) => {
    expect(paneZone(x, y, 200, 100)).toBe(zone);
  });

  it.each([
    [{ x: 3, y: 3 }, false], // 4.24 px
    [{ x: 4, y: 3 }, true], // 5 px
    [{ x: 0, y: -6 }, true],
  ])("moving from the press to %o starts a drag: %s", (to, want) => {
    expect(passedThreshold({ x: 0, y: 0 }, to)).toBe(want);
  });
});

describe("dropping on tabs", () => {
  it.each<[number, number, "before" | "after", number[]]>([
    [1, 3, "after", [2, 3, 1, 4]],
    [1, 3, "before", [2, 1, 3, 4]],
    [4, 2, "before", [1, 4, 2, 3]],
    [4, 2, "after", [1, 2, 4, 3]],
    [1, 4, "after", [2, 3, 4, 1]],
    [3, 1, "before", [3, 1, 2, 4]],
  ])("dropping %d %s %d gives %o", (dragged, target, zone, want) => {
    const store = storeWith([1, 2, 3, 4]);
    applyDrop(store.getState(), dragged, { kind: "tab", id: target, zone });
    expect(store.getState().sessions.map((t) => t.id)).toEqual(want);
  });

  it("a workspace's session dropped before an ungrouped tab only moves in the list", () => {
    const root: SplitNode = { kind: "split", dir: "row", ratio: 0.5, a: leaf(2), b: leaf(3) };
    const store = storeWith([1, 2, 3], root);
    applyDrop(store.getState(), 3, { kind: "tab", id: 1, zone: "before" });
    expect(store.getState().sessions.map((t) => t.id)).toEqual([3, 1, 2]);
    expect(store.getState().workspaces[0].root).toEqual(root);
  });

  it.each<[string, DropTarget | null]>([
    ["no target", null],
    ["its own tab", { kind: "tab", id: 2, zone: "group" }],
  ])("a drop on %s changes nothing", (_name, target) => {
    const store = storeWith([1, 2]);
    const before = store.getState();
    applyDrop(before, 2, target);
    expect(store.getState().sessions).toBe(before.sessions);
    expect(store.getState().workspaces).toBe(before.workspaces);
  });

  it("a tab dropped in the middle of another groups them; dragging one out onto the strip dissolves the workspace", () => {
    const store = storeWith([1, 2]);
    applyDrop(store.getState(), 2, { kind: "tab", id: 1, zone: "group" });
    expect(store.getState().workspaces).toHaveLength(1);
    applyDrop(store.getState(), 1, { kind: "strip" });
    expect(store.getState().workspaces).toEqual([]);
    expect(store.getState().sessions.map((t) => t.id)).toEqual([1, 2]);
  });

  it("a tab dropped on a workspace tab joins it", () => {
    const store = storeWith([1, 2, 3], { kind: "split", dir: "row", ratio: 0.5, a: leaf(1), b: leaf(2) });
    applyDrop(store.getState(), 3, { kind: "workspace", id: 1 });
    expect(store.getState().workspaces[0].root).toEqual({
      kind: "split",
      dir: "row",
      ratio: 0.7,
      a: { kind: "split", dir: "row", ratio: 0.5, a: leaf(1), b: leaf(2) },
      b: leaf(3),
    });
  });
});

describe("dividers", () => {
  // The session area sits at (100, 50) and is 800 × 400 on screen.
  const area = { x: 100, y: 50, w: 800, h: 400 };
  const rowDivider: Divider = { path: [], dir: "row", pos: 0.5, region: { x: 0, y: 0, w: 1, h: 1 } };
  const innerCol: Divider = { path: ["b"], dir: "col", pos: 0.5, region: { x: 0.5, y: 0, w: 0.5, h: 1 } };

  it.each<[string, Divider, number, number, number]>([
    ["row at a quarter", rowDivider, 300, 0, 0.25],
    ["row at the middle", rowDivider, 500, 999, 0.5],
    ["col inside the right half", innerCol, 0, 150, 0.25],
    ["col past the bottom", innerCol, 0, 600, 1.375],
  ])("%s", (_name, d, x, y, want) => {
    expect(dividerRatio(d, area, x, y)).toBeCloseTo(want);
  });

  it("a divider dragged past 80 % stops at 0.8, and below 20 % at 0.2", () => {
    const root: SplitNode = { kind: "split", dir: "row", ratio: 0.5, a: leaf(1), b: leaf(2) };
    const store = storeWith([1, 2], root);
    store.getState().setSplitRatio(1, [], dividerRatio(rowDivider, area, 880, 0));
    expect(store.getState().workspaces[0].root).toMatchObject({ ratio: 0.8 });
    store.getState().setSplitRatio(1, [], dividerRatio(rowDivider, area, 90, 0));
    expect(store.getState().workspaces[0].root).toMatchObject({ ratio: 0.2 });
  });
});
