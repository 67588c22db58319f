import { describe, expect, it } from "vitest";
import { createApi, type Invoke, type SftpEntry } from "../../api";
import { listingOf, sftpEntry } from "../../api/testRecords";
import { entriesOf, rowList } from "../../ui/listingRows";
import { TabTransfers, type Side, type TransferPanes } from "./tabTransfers";
import type { CopyEnd } from "./transferRules";

const entry = (name: string, isDir = false, dir = "/src"): SftpEntry => sftpEntry(name, isDir, dir);

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

interface PaneFake {
  end: CopyEnd;
  cwd: string | null;
  selected: SftpEntry[];
  listing: SftpEntry[] | "fails" | null;
}

/**
 * Transfers over fake panes and a back end that answers every command at
 * once, except those named in `failing` (command → error text, or a function
 * of the arguments) and the dialogs, which answer from `dialogs`.
 */
function world(
  left: Partial<PaneFake>,
  right: Partial<PaneFake>,
  options: { failing?: Record<string, (args: Record<string, unknown>) => string | null>; dialogs?: unknown[] } = {},
) {
  const panes: Record<Side, PaneFake> = {
    left: { end: { mode: "remote", sessionId: 1 }, cwd: "/src", selected: [], listing: [], ...left },
    right: { end: { mode: "local", sessionId: null }, cwd: "/dst", selected: [], listing: [], ...right },
  };
  const sent: [string, Record<string, unknown>][] = [];
  const errors: [Side, string][] = [];
  const relists: [Side, boolean][] = [];
  const dialogs = [...(options.dialogs ?? [])];
  const invoke = ((cmd: string, args: Record<string, unknown>) => {
    sent.push([cmd, args]);
    if (cmd.startsWith("plugin:dialog")) return Promise.resolve(dialogs.shift() ?? null);
    const failure = options.failing?.[cmd]?.(args) ?? null;
    // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- failures are texts, as the bridge gives them
    return failure === null ? Promise.resolve(null) : Promise.reject(failure);
  }) as Invoke;
  const fakePanes: TransferPanes = {
    end: (side) => panes[side].end,
    cwd: (side) => panes[side].cwd,
    selected: (side) => rowList(panes[side].selected),
    list: (side) => {
      const l = panes[side].listing;
      if (l === null) return null;
      return l === "fails" ? Promise.reject(new Error("no listing")) : Promise.resolve(listingOf(l));
    },
    setError: (side, text) => errors.push([side, text]),
    relist: (side, keepError) => relists.push([side, keepError]),
  };
  const transfers = new TabTransfers({ api: createApi(invoke), panes: fakePanes });
  const commands = () => sent.filter(([cmd]) => !cmd.startsWith("plugin:"));
  return { transfers, panes, sent, commands, errors, relists };
}

describe("copying to the other pane", () => {
  it("sends one command per entry in order, then lists both panes again", async () => {
    const w = world({ end: { mode: "local", sessionId: null } }, { end: { mode: "remote", sessionId: 7 } });
    expect(w.transfers.allowed("left")).toBe(true);
    await w.transfers.startCopy("left", rowList([entry("a"), entry("b"), entry("c", true)]));
    expect(w.commands()).toEqual([
      ["sftp_upload", { sessionId: 7, localPath: "/src/a", remotePath: "/dst/a", isDir: false }],
      ["sftp_upload", { sessionId: 7, localPath: "/src/b", remotePath: "/dst/b", isDir: false }],
      ["sftp_upload", { sessionId: 7, localPath: "/src/c", remotePath: "/dst/c", isDir: true }],
    ]);
    expect(w.relists).toEqual([
      ["left", false],
      ["right", false],
    ]);
  });

  it("a failure goes to the source pane's line, the next entry still goes, and the line stays", async () => {
    const w = world(
      {},
      {},
      { failing: { sftp_download: (a) => (a.remotePath === "/src/a" ? "session not found: 1" : null) } },
    );
    await w.transfers.startCopy("left", rowList([entry("a"), entry("a\\b"), entry("c")]));
    expect(w.commands().map(([, a]) => a.remotePath)).toEqual(["/src/a", "/src/c"]);
    expect(w.errors).toEqual([
      ["left", "session not found: 1"],
      ["left", 'refused file name from server: "a\\\\b"'],
    ]);
    expect(w.relists).toEqual([
      ["left", true],
      ["right", false],
    ]);
  });

  it.each<[string, Partial<PaneFake>, Partial<PaneFake>]>([
    ["no folder on the other side", {}, { cwd: null }],
    ["a picker on the other side", {}, { end: { mode: "picker", sessionId: null }, listing: null }],
    ["a picker as the source", { end: { mode: "picker", sessionId: null } }, {}],
  ])("%s: copying is not offered and nothing happens", async (_case, left, right) => {
    const w = world(left, right);
    expect(w.transfers.allowed("left")).toBe(false);
    await w.transfers.startCopy("left", rowList([entry("a")]));
    expect(w.sent).toEqual([]);
    expect(w.relists).toEqual([]);
  });

  it("a failed listing of the destination skips the check", async () => {
    const w = world({}, { listing: "fails" });
    await w.transfers.startCopy("left", rowList([entry("a")]));
    expect(w.transfers.getState().conflict).toBeNull();
    expect(w.commands()).toHaveLength(1);
  });
});

describe("conflicts", () => {
  const listing = [entry("a.txt", false, "/dst"), entry("B", true, "/dst")];

  it("exact names wait for the dialog; Copy sends all but the skipped ones", async () => {
    const w = world({}, { listing });
    const picked = [entry("a.txt"), entry("b", true), entry("B", true)];
    await w.transfers.startCopy("left", rowList(picked));
    expect(w.commands()).toEqual([]);
    const conflict = w.transfers.getState().conflict;
    expect({ ...conflict, entries: entriesOf(conflict!.entries) }).toEqual({
      side: "left",
      entries: picked,
      dir: "/dst",
      conflicts: [picked[0], picked[2]],
    });
    await w.transfers.resolve(
      new Map([
        ["a.txt", "skip"],
        ["B", "overwrite"],
      ]),
    );
    expect(w.transfers.getState().conflict).toBeNull();
    expect(w.commands().map(([, a]) => a.localPath)).toEqual(["/dst/b", "/dst/B"]);
  });

  it("every entry skipped: Copy sends nothing; Cancel sends nothing", async () => {
    const w = world({}, { listing });
    await w.transfers.startCopy("left", rowList([entry("a.txt"), entry("B", true)]));
    await w.transfers.resolve(
      new Map([
        ["a.txt", "skip"],
        ["B", "skip"],
      ]),
    );
    await w.transfers.startCopy("left", rowList([entry("a.txt")]));
    w.transfers.cancelConflict();
    expect(w.commands()).toEqual([]);
    expect(w.transfers.getState().conflict).toBeNull();
  });
});

describe("Download", () => {
  const remote = (selected: SftpEntry[]): Partial<PaneFake> => ({ end: { mode: "remote", sessionId: 4 }, selected });

  it("one file goes through the save dialog", async () => {
    const w = world(remote([entry("a.txt")]), {}, { dialogs: ["/tmp/got.txt"] });
    await w.transfers.download("left");
    expect(w.sent).toEqual([
      ["plugin:dialog|save", { options: { defaultPath: "a.txt" } }],
      ["sftp_download", { sessionId: 4, remotePath: "/src/a.txt", localPath: "/tmp/got.txt", isDir: false }],
    ]);
  });

  it("several entries go into the chosen folder under their names", async () => {
    const w = world(remote([entry("a.txt"), entry("d", true)]), {}, { dialogs: ["/tmp"] });
    await w.transfers.download("left");
    expect(w.sent).toEqual([
      ["plugin:dialog|open", { options: { directory: true, multiple: false, title: "Download to folder" } }],
      ["sftp_download", { sessionId: 4, remotePath: "/src/a.txt", localPath: "/tmp/a.txt", isDir: false }],
      ["sftp_download", { sessionId: 4, remotePath: "/src/d", localPath: "/tmp/d", isDir: true }],
    ]);
  });

  it.each([
    ["one file", [entry("a.txt")]],
    ["a folder", [entry("d", true)]],
  ])("a cancelled dialog sends nothing: %s", async (_case, selected) => {
    const w = world(remote(selected), {});
    await w.transfers.download("left");
    expect(w.commands()).toEqual([]);
    expect(w.errors).toEqual([]);
  });

  it.each<[string, SftpEntry[], Record<string, (a: Record<string, unknown>) => string | null>, string]>([
    [
      "a failure",
      [entry("a"), entry("b"), entry("c")],
      { sftp_download: (a) => (a.remotePath === "/src/b" ? "io error: full" : null) },
      "io error: full",
    ],
    ["a refused name", [entry("a"), entry(".."), entry("c")], {}, 'refused file name from server: ".."'],
  ])("%s stops the rest", async (_case, selected, failing, text) => {
    const w = world(remote(selected), {}, { failing, dialogs: ["/tmp"] });
    await w.transfers.download("left");
    expect(w.commands().map(([, a]) => a.remotePath)).toEqual(
      text.startsWith("io") ? ["/src/a", "/src/b"] : ["/src/a"],
    );
    expect(w.errors).toEqual([["left", text]]);
  });
});

describe("progress events", () => {
  const event = (done: boolean, error: string | null) => ({
    direction: "upload",
    transferred: done ? 0 : 5,
    total: done ? 0 : 10,
    done,
    error,
  });

  it("follows the sessions of the remote panes", () => {
    expect(world({}, {}).transfers.sessions()).toEqual([1]);
    expect(
      world({ end: { mode: "remote", sessionId: 9 } }, { end: { mode: "remote", sessionId: 2 } }).transfers.sessions(),
    ).toEqual([2, 9]);
    expect(
      world({ end: { mode: "remote", sessionId: 3 } }, { end: { mode: "remote", sessionId: 3 } }).transfers.sessions(),
    ).toEqual([3]);
    expect(world({ end: { mode: "local", sessionId: null } }, {}).transfers.sessions()).toEqual([]);
  });

  it("keeps the latest event and the failures; every final event lists both panes again", async () => {
    const w = world({}, {});
    w.transfers.progress(event(false, null));
    expect(w.relists).toEqual([]);
    w.transfers.progress(event(true, "io error: A"));
    w.transfers.progress(event(false, null));
    w.transfers.progress(event(true, null));
    await settle();
    expect(w.transfers.getState().transfer).toEqual({
      progress: event(true, null),
      failures: ["transfer failed: io error: A"],
    });
    expect(w.relists).toEqual([
      ["left", true],
      ["right", true],
      ["left", true],
      ["right", true],
    ]);
    w.transfers.dismiss();
    expect(w.transfers.getState().transfer.failures).toEqual([]);
  });

  it("after the tab goes, events change nothing", () => {
    const w = world({}, {});
    w.transfers.dispose();
    w.transfers.progress(event(true, "io error: A"));
    expect(w.transfers.getState().transfer.failures).toEqual([]);
    expect(w.relists).toEqual([]);
  });
});
