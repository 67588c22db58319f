import { describe, expect, it } from "vitest";
import { hostEntry } from "../../api/testRecords";
import { findAttachmentHost, isMarkdownPath, parseSftpPayload, relativeTime } from "./notificationRules";
import { endSwipe, moveSwipe, startSwipe, type SwipeGesture } from "./swipe";

describe("notifications", () => {
  const now = Date.parse("2024-06-10T12:00:00Z");
  const ago = (s: number) => new Date(now - s * 1000).toISOString();
  const weekAgo = ago(7 * 86_400);
  it.each([
    [ago(59), "just now"],
    [ago(59.6), "1m ago"],
    [ago(60), "1m ago"],
    [ago(3599), "59m ago"],
    [ago(3600), "1h ago"],
    [ago(23 * 3600 + 3599), "23h ago"],
    [ago(6 * 86_400 + 23 * 3600), "6d ago"],
    [weekAgo, new Date(weekAgo).toLocaleDateString()],
    [ago(-3600), "just now"],
    ["yesterday-ish", "yesterday-ish"],
    ["", ""],
  ])("created %j reads %j", (created, shown) => {
    expect(relativeTime(created, now)).toBe(shown);
  });

  it.each([
    ["sftp://h/p/x", { host: "h", path: "/p/x" }],
    ["h/p/x", { host: "h", path: "/p/x" }],
    ["sftp://h/", { host: "h", path: "/" }],
    ["h", null],
    ["/p", null],
    ["sftp://", null],
    ["sftp:///p", null],
    ["", null],
  ])("the payload %j names %o", (payload, file) => {
    expect(parseSftpPayload(payload)).toEqual(file);
  });

  const hosts = [
    hostEntry({ id: "a", name: "Web", host: "10.0.0.1" }),
    hostEntry({ id: "b", name: "db", host: "10.0.0.2" }),
    hostEntry({ id: "c", name: "web-2", host: "10.0.0.2" }),
    hostEntry({ id: "d", name: "10.0.0.1", host: "elsewhere" }),
  ];
  it.each([
    ["Web", "a"],
    ["db", "b"],
    ["10.0.0.2", "b"],
    ["10.0.0.1", "a"],
    ["web", undefined],
    ["DB", undefined],
    ["", undefined],
  ])("the payload host %j finds host %j", (host, id) => {
    expect(findAttachmentHost(hosts, host)?.id).toBe(id);
  });

  it.each([
    ["/notes/a.md", true],
    ["/notes/A.MD", true],
    ["/notes/a.markdown", true],
    ["/notes/a.Markdown", true],
    ["/notes/a.mdx", false],
    ["/notes/md", false],
    ["/notes/a.md.txt", false],
  ])("%j shows as Markdown: %j", (path, markdown) => {
    expect(isMarkdownPath(path)).toBe(markdown);
  });
});

describe("swipe", () => {
  /** Runs a touch from (0, 0) on a row through the points; answers the last gesture and the end. */
  function swipe(open: boolean, ...points: [number, number][]) {
    let g: SwipeGesture = startSwipe(100, 100, open);
    for (const [dx, dy] of points) g = moveSwipe(g, 100 + dx, 100 + dy);
    return { g, end: endSwipe(g) };
  }

  it.each<[string, boolean, [number, number][], number, { open: boolean; opensRow: boolean }]>([
    ["a tap on a closed row opens it", false, [], 0, { open: false, opensRow: true }],
    ["movement under 10 px both ways is a tap", false, [[-9, 9]], 0, { open: false, opensRow: true }],
    ["a tap on an open row closes it", true, [[3, 0]], 80, { open: false, opensRow: false }],
    [
      "70 px left stays open",
      false,
      [
        [-20, 2],
        [-70, 4],
      ],
      70,
      { open: true, opensRow: false },
    ],
    ["60 px left stays open", false, [[-60, 0]], 60, { open: true, opensRow: false }],
    ["50 px left closes", false, [[-50, 0]], 50, { open: false, opensRow: false }],
    ["the offset stops at 80", false, [[-200, 0]], 80, { open: true, opensRow: false }],
    ["right of closed stays at 0", false, [[40, 0]], 0, { open: false, opensRow: false }],
    ["an open row pushed back 30 px closes", true, [[30, 0]], 50, { open: false, opensRow: false }],
    ["an open row pushed back 15 px stays", true, [[15, 0]], 65, { open: true, opensRow: false }],
    [
      "vertical movement gives up",
      false,
      [
        [-12, 30],
        [-80, 30],
      ],
      0,
      { open: false, opensRow: false },
    ],
    [
      "vertical on an open row leaves it open",
      true,
      [
        [5, 20],
        [60, 20],
      ],
      80,
      { open: true, opensRow: false },
    ],
  ])("%s", (_, open, points, offset, end) => {
    const result = swipe(open, ...points);
    expect(result.g.offset).toBe(offset);
    expect(result.end).toEqual(end);
  });

  it("once horizontal, later vertical movement does not give up", () => {
    const { g } = swipe(false, [-20, 0], [-40, 60]);
    expect(g.phase).toBe("horizontal");
    expect(g.offset).toBe(40);
  });
});
