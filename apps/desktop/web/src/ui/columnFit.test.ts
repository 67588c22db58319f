// Column widths shared by content: all natural while they fit, else the
// widest cut first, never below a floor.
import { describe, expect, it } from "vitest";
import { fitColumns } from "./columnFit";

const round = (widths: number[]) => widths.map((w) => Math.round(w));

describe("fitColumns", () => {
  it.each<[string, number[], number[], number, number[]]>([
    ["room for all: naturals, the rest to the first", [80, 150, 150, 40], [60, 60, 60, 30], 500, [160, 150, 150, 40]],
    ["room exactly", [80, 150, 150, 40], [60, 60, 60, 30], 420, [80, 150, 150, 40]],
    // The API keys at 800×600: both dates give way, the name keeps its text.
    ["the two widest give way alike", [80, 150, 150, 40], [60, 60, 60, 30], 372, [80, 126, 126, 40]],
    ["a short column keeps its width", [300, 20, 150, 40], [60, 20, 60, 30], 300, [120, 20, 120, 40]],
    ["down to the floors, then no further", [300, 150, 150, 40], [60, 60, 60, 40], 100, [60, 60, 60, 40]],
    ["a floor above the natural width is the natural width", [30, 400], [60, 60], 200, [30, 170]],
  ])("%s", (_what, natural, floor, room, want) => {
    expect(round(fitColumns(natural, floor, room))).toEqual(want);
  });

  it("fills the room whenever the floors allow", () => {
    const widths = fitColumns([90, 400, 170, 70, 260], [63, 63, 63, 63, 120], 552);
    expect(widths.reduce((a, b) => a + b, 0)).toBeCloseTo(552, 3);
    expect(widths[0]).toBe(90);
  });
});
