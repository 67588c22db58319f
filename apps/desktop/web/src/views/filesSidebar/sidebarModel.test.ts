import { describe, expect, it, vi } from "vitest";
import { createApi, type Invoke, type SftpEntry } from "../../api";
import { listingAnswer, sftpEntry } from "../../api/testRecords";
import { countEveryMs } from "../../ui/listingOrder";
import { entriesOf } from "../../ui/listingRows";
import { createSidebarModel } from "./sidebarModel";

interface Call {
  cmd: string;
  args: Record<string, unknown>;
  /** A listing's taker of its pieces. */
  take?: unknown;
  answer: (value: unknown) => void;
  fail: (text: string) => void;
}

/** A listing call answered with `entries`, in pieces of `perPiece`. */
const list = (call: Call, entries: SftpEntry[], perPiece = 1000) =>
  call.answer(listingAnswer(entries, call.take, `${String(call.args.path)}/`, perPiece));

/** The names shown. */
const shownNames = (w: ReturnType<typeof world>) => entriesOf(w.model.getState().entries).map((e) => e.name);
const shownPaths = (w: ReturnType<typeof world>) => entriesOf(w.model.getState().entries).map((e) => e.path);

/** The entry at a path. */
const entry = (path: string, isDir = false): SftpEntry => {
  const cut = path.lastIndexOf("/");
  return sftpEntry(path.slice(cut + 1), isDir, path.slice(0, cut));
};

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

/** A model over commands that answer only when the test says so. */
function world() {
  const calls: Call[] = [];
  const invoke = ((cmd: string, args: Record<string, unknown>, take?: unknown) =>
    new Promise<unknown>((resolve, reject) => {
      // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- failures are texts, as the bridge gives them
      calls.push({ cmd, args, take, answer: resolve, fail: (text) => reject(text) });
    })) as Invoke;
  const warnings: string[] = [];
  const model = createSidebarModel({ api: createApi(invoke), warn: (text) => warnings.push(text) });
  const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd);
  const last = (cmd: string) => {
    const all = sent(cmd);
    return all[all.length - 1];
  };
  return { model, calls, warnings, sent, last };
}

/** Follows session 1 whose home is /home/u listing `entries`. */
async function atHome(w: ReturnType<typeof world>, entries: SftpEntry[] = []) {
  w.model.follow(1);
  w.last("sftp_home_dir").answer("/home/u");
  await settle();
  list(w.last("sftp_list"), entries);
  await settle();
}

describe("the sidebar's listings", () => {
  it("applies only the reply of the latest request", async () => {
    const w = world();
    w.model.follow(1);
    w.model.follow(2);
    const [first, second] = w.sent("sftp_home_dir");
    second.answer("/home/two");
    await settle();
    first.answer("/home/one");
    await settle();
    expect(w.model.getState().location).toEqual({ sessionId: 2, path: "/home/two" });
    expect(w.sent("sftp_list").map((c) => c.args)).toEqual([{ sessionId: 2, path: "/home/two" }]);

    w.model.navigate("/slow", false);
    w.model.navigate("/fast", false);
    const [slow, fast] = w.sent("sftp_list").slice(1);
    list(fast, [entry("/fast/f")]);
    await settle();
    list(slow, [entry("/slow/s")]);
    await settle();
    expect(shownPaths(w)).toEqual(["/fast/f"]);
    expect(w.model.getState().loading).toBe(false);
  });

  it("an empty home answer starts at /, a failed one shows its text", async () => {
    const w = world();
    w.model.follow(1);
    w.last("sftp_home_dir").answer("");
    await settle();
    expect(w.model.getState().location).toEqual({ sessionId: 1, path: "/" });

    w.model.follow(3);
    w.last("sftp_home_dir").fail("session not found: 3");
    await settle();
    expect(w.model.getState()).toMatchObject({ location: null, error: "session not found: 3", loading: false });
  });

  it("a failed listing replaces the list until another folder is listed", async () => {
    const w = world();
    await atHome(w, [entry("/home/u/a")]);
    w.model.navigate("/root", false);
    w.last("sftp_list").fail("sftp error: Permission denied");
    await settle();
    expect(w.model.getState()).toMatchObject({ error: "sftp error: Permission denied" });
    expect(shownNames(w)).toEqual([]);

    const listings = w.sent("sftp_list").length;
    w.model.navigate("/root", false);
    expect(w.sent("sftp_list").length).toBe(listings);
    expect(w.model.getState().error).toBe("sftp error: Permission denied");

    w.model.navigate("/home", false);
    expect(w.model.getState().error).toBeNull();
  });

  it("says how many entries have come while a listing arrives, then shows it in order, dot-files left out", async () => {
    const w = world();
    await atHome(w, [entry("/home/u/old")]);
    vi.useFakeTimers();
    w.model.navigate("/big", false);
    const listing = w.last("sftp_list");
    const names = ["e", ".b", "c/", ".d", "a"];
    list(
      listing,
      names.map((n) => entry(`/big/${n.replace("/", "")}`, n.endsWith("/"))),
      2,
    );
    await vi.advanceTimersByTimeAsync(countEveryMs);
    // Told a few times a second, not at every piece.
    expect(w.model.getState()).toMatchObject({ loading: false, arriving: null, location: { path: "/big" } });
    expect(shownNames(w)).toEqual(["c", "a", "e"]);
    vi.useRealTimers();
  });

  it("keeps the rows before in sight with the count so far", async () => {
    const w = world();
    await atHome(w, [entry("/home/u/old")]);
    w.model.navigate("/big", false);
    const listing = w.last("sftp_list");
    const sink = listing.take as (piece: Uint8Array) => void;
    void listingAnswer([entry("/big/a"), entry("/big/b")], sink, "/big/");
    expect(w.model.getState()).toMatchObject({ loading: true, arriving: 2 });
    expect(shownNames(w)).toEqual(["old"]);
    listing.answer({ count: 2, prefix: "/big/" });
    await settle();
    expect(w.model.getState()).toMatchObject({ loading: false, arriving: null });
    expect(shownNames(w)).toEqual(["a", "b"]);
  });

  it("a typed path is listed once, and gone to once it has listed", async () => {
    const w = world();
    await atHome(w, [entry("/home/u/old")]);
    const moving = w.model.goTo("/big", true);
    const listing = w.last("sftp_list");
    expect(listing.args).toEqual({ sessionId: 1, path: "/big" });
    expect(w.model.getState().location?.path).toBe("/home/u");
    expect(w.sent("ssh_write")).toEqual([]);

    list(listing, [entry("/big/a"), entry("/big/b")]);
    await moving;
    expect(w.model.getState().location?.path).toBe("/big");
    expect(shownPaths(w)).toEqual(["/big/a", "/big/b"]);
    expect(w.sent("sftp_list")).toHaveLength(2);
    expect(w.sent("ssh_write")).toHaveLength(1);
  });

  it("a typed path overtaken by another move goes nowhere", async () => {
    const w = world();
    await atHome(w);
    const moving = w.model.goTo("/slow", true);
    const probe = w.last("sftp_list");
    w.model.navigate("/other", false);
    list(probe, [entry("/slow/a")]);
    await moving;
    expect(w.model.getState()).toMatchObject({ location: { path: "/other" }, loading: true });
    expect(shownNames(w)).toEqual([]);
    expect(w.sent("ssh_write")).toEqual([]);
  });

  it("following no session clears everything and asks nothing", async () => {
    const w = world();
    await atHome(w, [entry("/home/u/a")]);
    w.model.openViewer(entry("/home/u/a"));
    const asked = w.calls.length;
    w.model.follow(null);
    expect(w.model.getState()).toMatchObject({
      location: null,
      loading: false,
      arriving: null,
      error: null,
      viewer: null,
    });
    expect(shownNames(w)).toEqual([]);
    w.model.navigate("/etc", true);
    expect(w.calls.length).toBe(asked);
  });
});

describe("sync cd", () => {
  it.each([
    ["on", "/home/u/it's", true, "cd '/home/u/it'\\''s'\n", []],
    ["off", "/home/u/it's", false, null, []],
    [
      "on, a control character",
      "/home/u/x\u0015touch pwned #",
      true,
      null,
      ["sync cd skipped: path holds a control character"],
    ],
  ])("%s: moving to %j types %j", async (_case, path, syncCd, typed, warned) => {
    const w = world();
    await atHome(w);
    w.model.navigate(path, syncCd);
    expect(w.last("sftp_list").args).toEqual({ sessionId: 1, path });
    const writes = w.sent("ssh_write");
    expect(writes.map((c) => new TextDecoder().decode(new Uint8Array(c.args.data as number[])))).toEqual(
      typed === null ? [] : [typed],
    );
    expect(writes.every((c) => c.args.sessionId === 1)).toBe(true);
    expect(w.warnings).toEqual(warned);
  });

  it("a typed path is listed as a probe first; a failed probe moves nowhere", async () => {
    const w = world();
    await atHome(w);
    const moving = w.model.goTo("logs", true);
    w.last("sftp_list").fail("sftp error: No such file");
    await moving;
    expect(w.model.getState().error).toBe("sftp error: No such file");
    expect(w.model.getState().location?.path).toBe("/home/u");
    expect(w.sent("ssh_write")).toEqual([]);

    const again = w.model.goTo("/var", true);
    list(w.last("sftp_list"), []);
    await again;
    expect(w.model.getState().location?.path).toBe("/var");
    expect(w.sent("ssh_write")).toHaveLength(1);
  });
});

describe("the menu's commands", () => {
  it.each([
    ["the same name", "a.txt"],
    ["the same name in blanks", "  a.txt "],
    ["blanks", "   "],
  ])("renaming to %s sends nothing", async (_case, text) => {
    const w = world();
    await atHome(w);
    await w.model.rename(entry("/home/u/a.txt"), text);
    expect(w.sent("sftp_rename")).toEqual([]);
  });

  it("a rename goes beside the entry and lists the folder again", async () => {
    const w = world();
    await atHome(w);
    const renaming = w.model.rename(entry("/home/u/d/a.txt"), " b.txt ");
    expect(w.last("sftp_rename").args).toEqual({ sessionId: 1, from: "/home/u/d/a.txt", to: "/home/u/d/b.txt" });
    w.last("sftp_rename").answer(null);
    await renaming;
    expect(w.sent("sftp_list")).toHaveLength(2);
  });

  it.each([
    ["a file, through the save dialog", entry("/home/u/a.txt"), "/tmp/x.txt", "/tmp/x.txt", false],
    ["a folder, into the chosen folder", entry("/home/u/d", true), "/tmp", "/tmp/d", true],
    ["a folder, into /", entry("/home/u/d", true), "/", "/d", true],
  ])("downloads %s", async (_case, e, chosen, localPath, isDir) => {
    const w = world();
    await atHome(w);
    const downloading = w.model.download(e);
    const dialog = w.calls[w.calls.length - 1];
    expect(dialog.cmd).toBe(isDir ? "plugin:dialog|open" : "plugin:dialog|save");
    expect(dialog.args).toEqual({
      options: isDir ? { directory: true, multiple: false, title: "Download to folder" } : { defaultPath: e.name },
    });
    dialog.answer(chosen);
    await settle();
    expect(w.last("sftp_download").args).toEqual({ sessionId: 1, remotePath: e.path, localPath, isDir });
    w.last("sftp_download").answer(null);
    await downloading;
  });

  it("a cancelled dialog downloads nothing", async () => {
    const w = world();
    await atHome(w);
    const downloading = w.model.download(entry("/home/u/d", true));
    w.calls[w.calls.length - 1].answer(null);
    await downloading;
    expect(w.sent("sftp_download")).toEqual([]);
  });

  it.each(["..", "a\\b", "a/b"])("a folder named %j is not joined to the chosen folder", async (name) => {
    const w = world();
    await atHome(w);
    const downloading = w.model.download({ ...entry("/home/u/x", true), name });
    w.calls[w.calls.length - 1].answer("/tmp");
    await downloading;
    expect(w.sent("sftp_download")).toEqual([]);
    expect(w.model.getState().error).toBe(`refused file name from server: ${JSON.stringify(name)}`);
  });

  it("a failed copy of the path shows its text", async () => {
    const w = world();
    await atHome(w);
    const copying = w.model.copyPath(entry("/home/u/a.txt"));
    expect(w.last("plugin:clipboard-manager|write_text").args).toEqual({ text: "/home/u/a.txt" });
    w.last("plugin:clipboard-manager|write_text").fail("clipboard unavailable");
    await copying;
    expect(w.model.getState().error).toBe("clipboard unavailable");
  });
});

describe("transfer events", () => {
  const event = (done: boolean, error: string | null) => ({
    direction: "download",
    transferred: done ? 0 : 10,
    total: done ? 0 : 20,
    done,
    error,
  });

  it("a failed transfer of the followed session becomes the error; nothing else does", async () => {
    const w = world();
    await atHome(w, [entry("/home/u/a")]);
    w.model.progress(1, event(false, null));
    w.model.progress(1, event(true, null));
    w.model.progress(2, event(true, "io error: other session"));
    expect(w.model.getState().error).toBeNull();

    w.model.progress(1, event(true, "sftp error: Permission denied"));
    expect(w.model.getState().error).toBe("transfer failed: sftp error: Permission denied");
    w.model.progress(1, event(false, null));
    expect(w.model.getState().error).toBe("transfer failed: sftp error: Permission denied");

    w.model.refresh();
    expect(w.model.getState().error).toBeNull();
  });
});
