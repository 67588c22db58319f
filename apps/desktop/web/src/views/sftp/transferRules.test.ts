import { describe, expect, it } from "vitest";
import { createApi, type Invoke, type SftpEntry } from "../../api";
import { listingOf, sftpEntry } from "../../api/testRecords";
import { entriesOf, rowList } from "../../ui/listingRows";
import type { TransferProgress } from "../../ui/transferProgress";
import {
  afterChoices,
  conflictsOf,
  copyAllowed,
  copyCommand,
  dismissed,
  dragLabel,
  noTransfers,
  percentOf,
  progressLine,
  sendCopy,
  withEvent,
  type CopyEnd,
  type TransferState,
} from "./transferRules";

const entry = (name: string, isDir = false, dir = "/src"): SftpEntry => sftpEntry(name, isDir, dir);
const local: CopyEnd = { mode: "local", sessionId: null };
const remote = (sessionId: number): CopyEnd => ({ mode: "remote", sessionId });
const picker: CopyEnd = { mode: "picker", sessionId: null };

describe("the command for a pair of panes", () => {
  it.each<[string, CopyEnd, CopyEnd, SftpEntry, string, unknown]>([
    [
      "local → local",
      local,
      local,
      entry("a.txt"),
      "/dst",
      { kind: "localCopy", from: "/src/a.txt", to: "/dst/a.txt" },
    ],
    [
      "local → remote",
      local,
      remote(7),
      entry("d", true),
      "/",
      { kind: "upload", sessionId: 7, localPath: "/src/d", remotePath: "/d", isDir: true },
    ],
    [
      "remote → remote",
      remote(3),
      remote(7),
      entry("a.txt"),
      "/dst",
      {
        kind: "relay",
        srcSessionId: 3,
        remotePath: "/src/a.txt",
        dstSessionId: 7,
        dstPath: "/dst/a.txt",
        isDir: false,
      },
    ],
    [
      "remote → remote on one session",
      remote(3),
      remote(3),
      entry("a.txt"),
      "/dst",
      {
        kind: "relay",
        srcSessionId: 3,
        remotePath: "/src/a.txt",
        dstSessionId: 3,
        dstPath: "/dst/a.txt",
        isDir: false,
      },
    ],
    [
      "remote → local",
      remote(3),
      local,
      entry("d", true),
      "/home/me",
      { kind: "download", sessionId: 3, remotePath: "/src/d", localPath: "/home/me/d", isDir: true },
    ],
    ["picker → local", picker, local, entry("a.txt"), "/dst", null],
    ["local → picker", local, picker, entry("a.txt"), "/dst", null],
    ["remote without a session → local", { mode: "remote", sessionId: null }, local, entry("a"), "/d", null],
  ])("%s", (_case, src, dst, e, dir, want) => {
    expect(copyCommand(src, dst, e, dir)).toEqual(want);
  });

  it.each<[CopyEnd, CopyEnd, [string, Record<string, unknown>]]>([
    [local, local, ["local_copy", { from: "/src/a", to: "/d/a" }]],
    [local, remote(7), ["sftp_upload", { sessionId: 7, localPath: "/src/a", remotePath: "/d/a", isDir: false }]],
    [
      remote(3),
      remote(7),
      ["sftp_relay_copy", { srcSessionId: 3, remotePath: "/src/a", dstSessionId: 7, dstPath: "/d/a", isDir: false }],
    ],
    [remote(3), local, ["sftp_download", { sessionId: 3, remotePath: "/src/a", localPath: "/d/a", isDir: false }]],
  ])("the copy from %o to %o is sent as %o", async (src, dst, want) => {
    const sent: [string, Record<string, unknown>][] = [];
    const invoke = ((cmd: string, args: Record<string, unknown>) => {
      sent.push([cmd, args]);
      return Promise.resolve(null);
    }) as Invoke;
    const command = copyCommand(src, dst, entry("a"), "/d");
    if (command === null || typeof command === "string") throw new Error("no command");
    await sendCopy(createApi(invoke), command);
    expect(sent).toEqual([want]);
  });

  it.each<[CopyEnd, CopyEnd, boolean]>([
    [local, local, true],
    [local, remote(1), true],
    [remote(1), remote(2), true],
    [picker, local, false],
    [remote(1), picker, false],
  ])("copying from %o to %o allowed: %s", (a, b, want) => {
    expect(copyAllowed(a, b)).toBe(want);
  });

  it.each<[string, CopyEnd, CopyEnd]>([
    ["a download", remote(3), local],
    ["a relay copy", remote(3), remote(4)],
  ])("%s joins only plain names a server listed", (_case, src, dst) => {
    expect(copyCommand(src, dst, entry("../x"), "/dst")).toBe('refused file name from server: "../x"');
    expect(copyCommand(src, dst, entry("a\\b"), "/dst")).toBe('refused file name from server: "a\\\\b"');
    expect(copyCommand(src, dst, entry("..hidden"), "/dst")).not.toBeTypeOf("string");
  });

  it("local names are the user's own disk's and go as they are", () => {
    expect(copyCommand(local, remote(1), entry("a\\b"), "/dst")).toMatchObject({ remotePath: "/dst/a\\b" });
  });
});

describe("conflicts", () => {
  const listing = listingOf([
    entry("a.txt", false, "/dst"),
    entry("Docs", true, "/dst"),
    entry("b.TXT", false, "/dst"),
  ]);

  it("are the names found exactly, with their case", () => {
    const picked = [entry("a.txt"), entry("docs", true), entry("b.txt"), entry("Docs"), entry("c")];
    expect(conflictsOf(rowList(picked), listing).map((e) => e.name)).toEqual(["a.txt", "Docs"]);
    expect(conflictsOf(rowList(picked), listingOf([]))).toEqual([]);
  });

  it("skipped entries are left out, the others go", () => {
    const entries = [entry("a.txt"), entry("Docs", true), entry("new")];
    const choices = new Map([
      ["a.txt", "skip" as const],
      ["Docs", "overwrite" as const],
    ]);
    expect(entriesOf(afterChoices(rowList(entries), choices)).map((e) => e.name)).toEqual(["Docs", "new"]);
    expect(afterChoices(rowList([entry("a.txt")]), new Map([["a.txt", "skip" as const]])).count).toBe(0);
  });

  it.each([
    [[entry("a.txt")], "a.txt"],
    [[entry("a.txt"), entry("b")], "2 items"],
  ])("dragging %#: the label reads %s", (entries, label) => {
    expect(dragLabel(rowList(entries))).toBe(label);
  });
});

describe("progress events", () => {
  const running = (transferred: number, total: number): TransferProgress => ({
    direction: "download",
    transferred,
    total,
    done: false,
    error: null,
  });
  const finished = (error: string | null): TransferProgress => ({
    direction: "download",
    transferred: 0,
    total: 0,
    done: true,
    error,
  });
  const feed = (events: TransferProgress[], from: TransferState = noTransfers) => events.reduce(withEvent, from);

  it.each<[string, TransferProgress[], string[]]>([
    [
      "a failure, then another transfer's progress",
      [finished("io error: A"), running(10, 20)],
      ["transfer failed: io error: A"],
    ],
    ["a failure, then a success", [finished("io error: A"), finished(null)], ["transfer failed: io error: A"]],
    [
      "two failures",
      [finished("io error: A"), running(1, 2), finished("sftp error: B")],
      ["transfer failed: io error: A", "transfer failed: sftp error: B"],
    ],
    ["progress and a success", [running(1, 2), finished(null)], []],
  ])("%s", (_case, events, failures) => {
    const state = feed(events);
    expect(state.failures).toEqual(failures);
    expect(state.progress).toEqual(events[events.length - 1]);
  });

  it("Dismiss empties the list; later failures start it again", () => {
    const state = dismissed(feed([finished("io error: A"), finished("io error: B")]));
    expect(state.failures).toEqual([]);
    expect(feed([running(1, 4), finished("io error: C")], state).failures).toEqual(["transfer failed: io error: C"]);
  });

  it.each([
    [1536, 3072, 50],
    [99, 200, 50],
    [989, 2000, 49],
    [0, 10, 0],
    [10, 10, 100],
    [30, 10, 100],
    [5, 0, null],
  ])("%d of %d is %s %", (transferred, total, want) => {
    expect(percentOf(running(transferred, total))).toBe(want);
  });

  it.each<[string, TransferProgress | null, { text: string; fill: number } | null]>([
    ["half way", running(1536, 3072), { text: "download 1.5 K / 3.0 K (50%)", fill: 50 }],
    ["no total", running(1536, 0), { text: "download 1.5 K", fill: 100 }],
    ["past its total", running(4096, 1024), { text: "download 4.0 K / 1.0 K (100%)", fill: 100 }],
    ["a relay of bytes", { ...running(10, 1 << 30), direction: "relay" }, { text: "relay 10 B / 1.0 G (0%)", fill: 0 }],
    ["done", finished(null), null],
    ["failed", finished("io error: A"), null],
    ["nothing yet", null, null],
  ])("the progress line, %s", (_case, progress, want) => {
    expect(progressLine(progress)).toEqual(want);
  });
});
