import { describe, expect, it } from "vitest";
import { placePopup, pointAnchor, popupMargin as m, type Anchor } from "./popupPlace";

const win = { width: 1000, height: 700 };
const menu = { width: 180, height: 220 };

describe("placePopup at the pointer", () => {
  it.each([
    ["inside", [300, 200], [300, 200]],
    ["near the right edge: opens to its left", [950, 200], [770, 200]],
    ["near the bottom: opens above", [300, 690], [300, 470]],
    ["in the bottom right corner", [999, 699], [1000 - m - 180, 700 - m - 220]],
    ["left of and above the window", [-20, -5], [m, m]],
  ])("a menu opened %s", (_where, [x, y], [left, top]) => {
    expect(placePopup(pointAnchor(x, y), menu, win)).toEqual({ left, top, maxHeight: 700 - 2 * m });
  });

  it("a menu that fits neither below nor above is shifted up just enough", () => {
    // 402 px tall, opened 380 px above the bottom and 320 px below the top.
    const tall = { width: 240, height: 402 };
    expect(placePopup(pointAnchor(300, 320), tall, win).top).toBe(700 - m - 402);
  });

  it("a menu taller than the window gets the window's height less the margins, from the top", () => {
    const tall = { width: 240, height: 402 };
    const small = { width: 800, height: 300 };
    expect(placePopup(pointAnchor(300, 250), tall, small)).toEqual({ left: 300, top: m, maxHeight: 300 - 2 * m });
  });

  it("a window narrower than the menu puts it at the left margin", () => {
    expect(placePopup(pointAnchor(100, 10), menu, { width: 150, height: 700 }).left).toBe(m);
  });
});

describe("placePopup below an element", () => {
  const button: Anchor = { left: 900, top: 40, right: 980, bottom: 70 };

  it("aligns its right edge with the element's and opens below it", () => {
    expect(placePopup(button, menu, win, "end")).toMatchObject({ left: 800, top: 70 });
  });

  it("opens above the element when it fits there only", () => {
    const low = { ...button, top: 600, bottom: 630 };
    expect(placePopup(low, menu, win, "end")).toMatchObject({ left: 800, top: 380 });
  });

  it("opens to the element's right when its left has no room", () => {
    const first = { left: 10, top: 40, right: 90, bottom: 70 };
    expect(placePopup(first, menu, win, "end")).toMatchObject({ left: 10, top: 70 });
  });
});
