import { describe, expect, it } from "vitest";
import { avatarColor, detectTouchPlatform, initialOf } from "./platform";

describe("avatar", () => {
  it.each([
    ["", "#f2b25c"],
    ["a", "#a8c66c"],
    ["ab", "#b3a1e0"],
    ["日本", "#a8c66c"],
    // long enough to wrap around 32 bits
    ["production-database-01.example.org", "#8fb8d9"],
  ])("%j is %s", (title, colour) => {
    expect(avatarColor(title)).toBe(colour);
  });

  it.each([
    ["  web server", "W"],
    ["", "?"],
    ["   ", "?"],
    ["éclair", "É"],
  ])("initial of %j is %s", (title, want) => {
    expect(initialOf(title)).toBe(want);
  });
});

describe("touch platform", () => {
  it.each([
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)", "iPhone", 5, true],
    ["Mozilla/5.0 (Macintosh)", "MacIntel", 5, true],
    ["Mozilla/5.0 (Macintosh)", "MacIntel", 0, false],
    ["Mozilla/5.0 (X11; Linux x86_64)", "Linux x86_64", 0, false],
  ])("%s on %s with %d touch points: %s", (ua, platform, points, want) => {
    expect(detectTouchPlatform(ua, platform, points)).toBe(want);
  });
});
