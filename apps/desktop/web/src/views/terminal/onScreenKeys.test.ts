import { describe, expect, it } from "vitest";
import { dragPlace, storedPlace } from "./floatPosition";
import { barGroups, clusterKeys, type KeyItem } from "./keyLayout";

const names = (items: KeyItem[]) => items.map((i) => (i.kind === "send" ? i.label : i.kind));

describe("key bar groups", () => {
  it.each([
    {
      keys: [],
      custom: [],
      groups: [
        ["ctrl", "alt"],
        ["reset", "dismiss"],
      ],
    },
    { keys: ["ctrl-r", "esc"], custom: [], groups: [["ctrl", "alt"], ["Esc"], ["C-r"], ["reset", "dismiss"]] },
    {
      keys: ["alt-f", "nonsense"],
      custom: [{ id: "custom-1", label: "up", seq: "\x1b[A" }],
      groups: [["ctrl", "alt"], ["A-f"], ["up"], ["reset", "dismiss"]],
    },
  ])("$keys", ({ keys, custom, groups }) => {
    expect(barGroups(keys, custom).map(names)).toEqual(groups);
  });

  it("the cluster shows the same keys without breaks", () => {
    expect(names(clusterKeys(["ctrl-c", "tab"], []))).toEqual(["ctrl", "alt", "Tab", "C-c", "reset", "dismiss"]);
  });
});

describe("floating cluster position", () => {
  const area = { width: 800, height: 600 };
  const cluster = { width: 200, height: 300 };
  it.each([
    { name: "centre left of the middle", at: { left: 199, top: 150 }, side: "left", y: 0.5 },
    { name: "centre right of the middle", at: { left: 301, top: 150 }, side: "right", y: 0.5 },
    { name: "centre on the middle", at: { left: 300, top: 0 }, side: "left", y: 0.25 },
    { name: "y clamped at the top", at: { left: 0, top: -200 }, side: "left", y: 0.05 },
    { name: "y clamped at the bottom", at: { left: 600, top: 580 }, side: "right", y: 0.95 },
  ])("$name", ({ at, side, y }) => {
    expect(storedPlace(at, cluster, area)).toEqual({ side, y });
  });

  it("an area of height 0 gives 0.4", () => {
    expect(storedPlace({ left: 0, top: 0 }, cluster, { width: 800, height: 0 })).toEqual({ side: "left", y: 0.4 });
  });

  it.each([
    { pointer: { left: 400, top: 300 }, place: { left: 390, top: 280 } },
    { pointer: { left: -50, top: -50 }, place: { left: 0, top: 0 } },
    { pointer: { left: 900, top: 900 }, place: { left: 600, top: 300 } },
  ])("dragged to $pointer stays inside at $place", ({ pointer, place }) => {
    expect(dragPlace(pointer, { left: 10, top: 20 }, area, cluster)).toEqual(place);
  });
});
