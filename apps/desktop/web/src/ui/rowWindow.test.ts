import { describe, expect, it } from "vitest";
import { maxScrollPx, rowWindow, scrollToShow } from "./rowWindow";

describe("row window", () => {
  const small = { count: 1000, rowHeight: 20, view: 200 };
  it.each([
    { name: "at the top", top: 0, want: { first: 0, last: 16, before: 0, after: (1000 - 16) * 20 } },
    { name: "scrolled", top: 2000, want: { first: 94, last: 116, before: 94 * 20, after: (1000 - 116) * 20 } },
    { name: "at the bottom", top: 19800, want: { first: 984, last: 1000, before: 984 * 20, after: 0 } },
  ])("draws the rows in sight and a few more: $name", ({ top, want }) => {
    expect(rowWindow(small, top, 6)).toEqual(want);
  });

  it("draws nothing for no rows", () => {
    expect(rowWindow({ count: 0, rowHeight: 20, view: 200 }, 0)).toEqual({ first: 0, last: 0, before: 0, after: 0 });
  });

  // A million rows of 36 px are more than a browser lays out in one element.
  const huge = { count: 1_000_000, rowHeight: 36, view: 720 };
  it.each([0, 0.25, 0.5, 0.999, 1])("compresses a range too tall to lay out, in proportion (at %s of it)", (f) => {
    const top = f * (maxScrollPx - huge.view);
    const w = rowWindow(huge, top, 0);
    // The spacers and drawn rows fill exactly the scroll height.
    expect(w.before + (w.last - w.first) * huge.rowHeight + w.after).toBeCloseTo(maxScrollPx, 3);
    // The row in sight at the top is the same share of the rows.
    expect(w.first).toBe(Math.min(huge.count - 1, Math.floor((f * (huge.count * 36 - huge.view)) / 36)));
    // The drawn rows cover the view.
    expect(w.before).toBeLessThanOrEqual(top);
    expect(w.before + (w.last - w.first) * huge.rowHeight).toBeGreaterThanOrEqual(top + huge.view - 1e-6);
  });

  it.each([
    { name: "a row in sight stays", g: small, top: 2000, index: 105, want: 2000 },
    { name: "a row above scrolls to the top", g: small, top: 2000, index: 50, want: 1000 },
    { name: "a row below scrolls to the bottom", g: small, top: 2000, index: 150, want: 151 * 20 - 200 },
  ])("scrolls as little as it can to show a row: $name", ({ g, top, index, want }) => {
    expect(scrollToShow(g, top, index)).toBe(want);
  });

  it.each([0, 1, 499_999, 999_999])("shows row %i of a compressed range", (index) => {
    const top = scrollToShow(huge, 0, index);
    const w = rowWindow(huge, top, 0);
    expect(index).toBeGreaterThanOrEqual(w.first);
    expect(index).toBeLessThan(w.last);
  });
});
