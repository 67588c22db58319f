import { describe, expect, it } from "vitest";
import { crumbsToHide } from "./CrumbTrail";

describe("crumbsToHide", () => {
  it.each([
    ["all fit", [10, 40, 40], 100, 0],
    ["exactly fit", [20, 40, 40], 100, 0],
    ["the first gives way to the ellipsis", [20, 40, 45], 100, 1],
    ["all but the last give way", [20, 40, 90], 100, 2],
    ["the last alone is wider than the room: it stays", [20, 40, 300], 100, 2],
    ["one crumb always shows", [300], 100, 0],
    ["no crumbs", [], 100, 0],
  ])("%s", (_what, widths, room, hide) => {
    expect(crumbsToHide(widths, 12, room)).toBe(hide);
  });
});
