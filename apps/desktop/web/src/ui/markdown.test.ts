// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { openableLink, renderMarkdown } from "./markdown";

describe("renderMarkdown", () => {
  const shown = (md: string) => {
    const div = document.createElement("div");
    div.innerHTML = renderMarkdown(md);
    return div;
  };

  it("renders GitHub-flavoured Markdown without turning single line breaks into breaks", () => {
    const div = shown("# Title\n\none\ntwo\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~");
    expect(div.querySelector("h1")?.textContent).toBe("Title");
    expect(div.querySelector("br")).toBeNull();
    expect(div.querySelectorAll("td")).toHaveLength(2);
    expect(div.querySelector("del")?.textContent).toBe("gone");
  });

  it.each([
    ["a script element", "<script>alert(1)</script>x", "script"],
    ["an event handler", '<img src="x.png" onerror="alert(1)">', "[onerror]"],
    ["a style attribute", '<p style="position:fixed;inset:0">cover</p>', "[style]"],
    ["a style sheet", "<style>body{display:none}</style>", "style"],
    ["a form", '<form action="https://x"><input name="a"><button>go</button></form>', "form"],
    ["a javascript: link", "[x](javascript:alert(1))", 'a[href^="javascript"]'],
  ])("removes %s", (_what, md, selector) => {
    expect(shown(md).querySelector(selector)).toBeNull();
  });

  it("keeps images and links", () => {
    const div = shown('![cat](https://example.com/cat.png "c") [site](https://example.com/) [rel](docs/a.md)');
    expect(div.querySelector("img")?.getAttribute("src")).toBe("https://example.com/cat.png");
    expect([...div.querySelectorAll("a")].map((a) => a.getAttribute("href"))).toEqual([
      "https://example.com/",
      "docs/a.md",
    ]);
  });
});

describe("openableLink", () => {
  it.each<[string | null, string | null]>([
    ["https://x", "https://x/"],
    ["HTTP://x", "http://x/"],
    ["mailto:a@b", "mailto:a@b"],
    ["tel:+4930", "tel:+4930"],
    ["/rel", null],
    ["rel/a.md", null],
    ["#f", null],
    ["javascript:alert(1)", null],
    ["file:///x", null],
    ["ftp://x", null],
    [null, null],
  ])("%s opens %s", (href, url) => {
    expect(openableLink(href)).toBe(url);
  });
});
