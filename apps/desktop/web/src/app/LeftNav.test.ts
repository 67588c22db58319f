import { describe, expect, it } from "vitest";
import { unreadBadgeText } from "./LeftNav";

describe("unread badge", () => {
  it.each([
    [0, null],
    [-1, null],
    [1, "1"],
    [99, "99"],
    [100, "99+"],
    [150, "99+"],
  ])("%d unread shows %j", (count, text) => {
    expect(unreadBadgeText(count)).toBe(text);
  });
});
