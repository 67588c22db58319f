import { describe, expect, it } from "vitest";
import { avatarColor, detectTouchPlatform, initialOf } from "./platform";
import { openerUrlFor, type LinkClick } from "./links";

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

describe("link clicks", () => {
  const click = (over: Partial<LinkClick>): LinkClick => ({
    button: 0, metaKey: false, altKey: false, ctrlKey: false, shiftKey: false, target: "", href: "https://example.org/", ...over,
  });
  it.each<[string, Partial<LinkClick>, string | null]>([
    ["target _blank https", { target: "_blank" }, "https://example.org/"],
    ["ctrl-click https", { ctrlKey: true }, "https://example.org/"],
    ["shift-click mailto", { shiftKey: true, href: "mailto:a@b.c" }, "mailto:a@b.c"],
    ["ctrl-click tel", { ctrlKey: true, href: "tel:+123" }, "tel:+123"],
    ["plain click without target", {}, null],
    ["ctrl-click javascript:", { ctrlKey: true, href: "javascript:alert(1)" }, null],
    ["ctrl-click file:", { ctrlKey: true, href: "file:///etc/passwd" }, null],
    ["middle button", { button: 1, target: "_blank" }, null],
    ["meta held", { metaKey: true, target: "_blank" }, null],
    ["alt held", { altKey: true, ctrlKey: true }, null],
  ])("%s", (_name, over, want) => {
    expect(openerUrlFor(click(over))).toBe(want);
  });
});
