import { describe, expect, it } from "vitest";
import { TouchGesture, type GestureKind } from "./touchGesture";

type Step = ["start", number, number, number, number, boolean?] | ["move", number, number, number, number];

describe("touch gestures on the terminal", () => {
  it.each<[string, Step[], GestureKind, (number | null)[]]>([
    [
      "a vertical drag scrolls, reporting each move's distance",
      [
        ["start", 1, 100, 100, 0],
        ["move", 1, 102, 120, 50],
        ["move", 1, 103, 110, 60],
      ],
      "scroll",
      [20, -10],
    ],
    [
      "a horizontal drag is left alone",
      [
        ["start", 1, 100, 100, 0],
        ["move", 1, 130, 105, 50],
        ["move", 1, 160, 140, 60],
      ],
      "horizontal",
      [null, null],
    ],
    [
      "holding still past 300 ms selects text",
      [
        ["start", 1, 100, 100, 0],
        ["move", 1, 104, 96, 350],
        ["move", 1, 100, 200, 400],
      ],
      "selection",
      [null, null],
    ],
    [
      "a small move within 300 ms stays undecided",
      [
        ["start", 1, 100, 100, 0],
        ["move", 1, 105, 105, 100],
      ],
      "undecided",
      [null],
    ],
    [
      "two fingers are ignored",
      [
        ["start", 2, 100, 100, 0],
        ["move", 2, 100, 150, 50],
      ],
      "ignored",
      [null],
    ],
    [
      "a second finger during a scroll ends it",
      [
        ["start", 1, 100, 100, 0],
        ["move", 1, 100, 130, 50],
        ["move", 2, 100, 160, 60],
      ],
      "ignored",
      [30, null],
    ],
    [
      "an existing selection makes it a selection",
      [
        ["start", 1, 100, 100, 0, true],
        ["move", 1, 100, 160, 50],
      ],
      "selection",
      [null],
    ],
  ])("%s", (_name, steps, kind, moves) => {
    const g = new TouchGesture();
    const got: (number | null)[] = [];
    for (const step of steps) {
      if (step[0] === "start") g.start(step[1], step[2], step[3], step[4], step[5] ?? false);
      else got.push(g.move(step[1], step[2], step[3], step[4]));
    }
    expect(g.kind).toBe(kind);
    expect(got).toEqual(moves);
  });

  it("lifting the finger makes the next gesture start undecided", () => {
    const g = new TouchGesture();
    g.start(1, 0, 0, 0, false);
    g.move(1, 0, 50, 10);
    g.end();
    g.start(1, 0, 0, 100, false);
    expect(g.kind).toBe("undecided");
  });
});
