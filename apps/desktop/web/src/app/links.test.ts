import { describe, expect, it } from "vitest";
import { openerUrlFor, type LinkClick } from "./links";

describe("link clicks", () => {
  const click = (over: Partial<LinkClick>): LinkClick => ({
    button: 0,
    metaKey: false,
    altKey: false,
    ctrlKey: false,
    shiftKey: false,
    target: "",
    href: "https://example.org/",
    ...over,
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
