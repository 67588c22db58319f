// The tab's behaviour over a scripted back end: sessions that outlive a pane
// but not the tab, saved panes reconnected, deletes that go on after a
// failure, answers that come too late, and a file named from elsewhere.
import { describe, expect, it, vi } from "vitest";
import { createApi, type HostEntry, type KeyEntry, type SftpEntry } from "../../api";
import { listingAnswer } from "../../api/testRecords";
import { entriesOf } from "../../ui/listingRows";
import { commandFailure } from "../../store/testStore";
import type { SftpPaneState } from "../../store/types";
import { countEveryMs } from "../../ui/listingOrder";
import { SftpTabController, type TabStore } from "./tabController";

type Handler = (args: Record<string, unknown>, take?: unknown) => Promise<unknown>;

const host = (id: string, over: Partial<HostEntry> = {}): HostEntry => ({
  id,
  name: id,
  host: "127.0.0.1",
  port: 22,
  username: "u",
  auth: { type: "password" },
  ...over,
});

const file = (path: string): SftpEntry => ({
  name: path.slice(path.lastIndexOf("/") + 1),
  path,
  isDir: false,
  isSymlink: false,
  size: 1,
  modified: 0,
  permissions: null,
});

/** A listing handler's answer: `entries` of `folder` as their pieces and the answer after them. */
const listed = (entries: SftpEntry[], take: unknown, folder: unknown) =>
  listingAnswer(entries, take, `${String(folder)}/`);

/** Lets the microtasks of settled promises run. */
const settle = () => new Promise((r) => setTimeout(r, 0));

function world(
  handlers: Record<string, Handler>,
  options: { hosts?: HostEntry[]; keys?: KeyEntry[]; initial?: { left?: SftpPaneState; right?: SftpPaneState } } = {},
) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const fallback: Record<string, Handler> = {
    local_home_dir: () => Promise.resolve("/home/me"),
    local_list_dir: ({ path }, take) => listed([], take, path),
    sftp_home_dir: () => Promise.resolve("/srv"),
    sftp_list: ({ path }, take) => listed([], take, path),
    ssh_disconnect: () => Promise.resolve(null),
  };
  const api = createApi(<T>(cmd: string, args: Record<string, unknown>, take?: unknown) => {
    calls.push({ cmd, args });
    const h = handlers[cmd] ?? fallback[cmd];
    return (h ? h(args, take) : Promise.resolve(null)) as Promise<T>;
  });
  const reports: string[] = [];
  const store: TabStore = {
    hosts: options.hosts ?? [],
    keys: options.keys ?? [],
    refreshHosts: () => Promise.resolve(),
    refreshKeys: () => Promise.resolve(),
    reportSftpTab: (_id, title) => reports.push(title),
  };
  const ctl = new SftpTabController(7, options.initial ?? {}, {
    api,
    store: () => store,
    windowLabel: () => Promise.resolve("main"),
    log: () => {},
  });
  const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  return { ctl, sent, reports, state: () => ctl.getState() };
}

describe("SftpTabController", () => {
  it("starts with the picker on the left and the local home on the right, titled Local", async () => {
    const w = world({});
    w.ctl.start();
    await settle();
    expect(w.state().left.meta.mode).toBe("picker");
    expect(w.state().right.listing.cwd).toBe("/home/me");
    expect(w.reports.at(-1)).toBe("Local");
  });

  it("keeps a pane's session through the picker and back, and disconnects every session with the tab", async () => {
    const w = world({ ssh_connect_sftp_host: () => Promise.resolve(41) });
    w.ctl.start();
    w.ctl.pickHost("left", host("web"));
    await settle();
    expect(w.state().left.meta).toMatchObject({ mode: "remote", sessionId: 41, title: "web" });
    expect(w.reports.at(-1)).toBe("web ↔ Local");
    w.ctl.closePane("left");
    w.ctl.pickerBack("left");
    await settle();
    expect(w.state().left.meta.sessionId).toBe(41);
    expect(w.state().left.listing.cwd).toBe("/srv");
    expect(w.sent("ssh_connect_sftp_host")).toHaveLength(1);
    w.ctl.dispose();
    expect(w.sent("ssh_disconnect")).toEqual([{ sessionId: 41 }]);
  });

  it("disconnects a session that answers after the tab went", async () => {
    let answer: (id: number) => void = () => {};
    const w = world({ ssh_connect_sftp_host: () => new Promise((r) => (answer = r)) });
    w.ctl.start();
    w.ctl.pickHost("right", host("web"));
    await settle();
    w.ctl.dispose();
    answer(9);
    await settle();
    expect(w.sent("ssh_disconnect")).toEqual([{ sessionId: 9 }]);
    expect(w.state().right.meta.mode).toBe("local");
  });

  it("reconnects saved remote panes one after the other, or says why not", async () => {
    const saved = (hostId: string): SftpPaneState => ({ mode: "remote", hostId, localRoot: null, title: hostId });
    const locked = host("locked", { auth: { type: "key", keyId: "k" } });
    const keys: KeyEntry[] = [
      { id: "k", name: "k", keyType: "ssh-ed25519", publicKeyOpenssh: "", hasPassphrase: true },
    ];
    const gone = world({}, { hosts: [locked], keys, initial: { left: saved("gone"), right: saved("gone") } });
    gone.ctl.start();
    await settle();
    expect(gone.state().left.meta).toMatchObject({ mode: "picker", error: "not reconnected: host no longer exists" });
    expect(gone.state().right.meta.mode).toBe("local");

    const w = world(
      { ssh_connect_sftp_host: () => Promise.resolve(5) },
      { hosts: [host("web"), locked], keys, initial: { left: saved("web"), right: saved("locked") } },
    );
    w.ctl.start();
    await settle();
    expect(w.state().left.meta).toMatchObject({ mode: "remote", sessionId: 5 });
    expect(w.state().right.meta.error).toBe("not reconnected: key needs a passphrase");
    expect(w.sent("ssh_connect_sftp_host")).toEqual([{ windowLabel: "main", hostId: "web", keyPassphrase: null }]);
  });

  it("drops a listing that a later one overtook", async () => {
    const answers: ((list: SftpEntry[]) => void)[] = [];
    const w = world({
      local_list_dir: ({ path }, take) => new Promise((r) => answers.push((list) => r(listed(list, take, path)))),
    });
    w.ctl.start();
    await settle();
    w.ctl.navigate("right", "/b");
    answers[1]([file("/b/new")]);
    answers[0]([file("/home/me/old")]);
    await settle();
    expect(entriesOf(w.state().right.rows).map((e) => e.path)).toEqual(["/b/new"]);
  });

  it("lists a typed path once and shows that listing; a path that fails keeps the pane where it was", async () => {
    const w = world({
      local_list_dir: ({ path }, take) =>
        path === "/nowhere"
          ? commandFailure("io error: No such file")
          : listed([file(`${String(path)}/a`)], take, path),
    });
    w.ctl.start();
    await settle();
    await expect(w.ctl.goToTyped("right", "/big")).resolves.toBe(true);
    await settle();
    expect(w.state().right.listing.cwd).toBe("/big");
    expect(entriesOf(w.state().right.rows)).toEqual([file("/big/a")]);
    expect(w.sent("local_list_dir").map((a) => a.path)).toEqual(["/home/me", "/big"]);
    await expect(w.ctl.goToTyped("right", "/nowhere")).resolves.toBe(false);
    await settle();
    expect(w.state().right.listing).toMatchObject({ cwd: "/big", error: "io error: No such file", loading: false });
    expect(entriesOf(w.state().right.rows)).toEqual([file("/big/a")]);
    expect(w.sent("local_list_dir").map((a) => a.path)).toEqual(["/home/me", "/big", "/nowhere"]);
  });

  it("goes to a path typed before its start folder is known, and to the start folder if that path fails", async () => {
    const homes: ((home: string) => void)[] = [];
    let sessions = 0;
    const w = world({
      ssh_connect_sftp_host: () => Promise.resolve(++sessions),
      sftp_home_dir: () => new Promise((resolve) => homes.push(resolve)),
      sftp_list: ({ path }, take) =>
        path === "/nowhere" ? commandFailure("No such file") : listed([file(`${String(path)}/a`)], take, path),
    });
    w.ctl.start();
    w.ctl.pickHost("left", host("web"));
    await settle();
    await expect(w.ctl.goToTyped("left", "/big")).resolves.toBe(true);
    await settle();
    homes.shift()!("/srv");
    await settle();
    expect(w.state().left.listing).toMatchObject({ cwd: "/big", loading: false, error: null });
    expect(w.sent("sftp_list").map((a) => a.path)).toEqual(["/big"]);

    // Connected again: the path fails before the start folder is known, which the pane then goes to.
    w.ctl.pickHost("left", host("db"));
    await settle();
    await expect(w.ctl.goToTyped("left", "/nowhere")).resolves.toBe(false);
    expect(w.state().left.listing).toMatchObject({ cwd: null, loading: true, error: "No such file" });
    homes.shift()!("/home/db");
    await settle();
    expect(w.state().left.listing).toMatchObject({ cwd: "/home/db", loading: false, error: "No such file" });
    expect(entriesOf(w.state().left.rows)).toEqual([file("/home/db/a")]);
  });

  it("answers a typed path that another listing overtook as not gone to", async () => {
    let answerFirst: (end: unknown) => void = () => {};
    const w = world({
      local_list_dir: ({ path }, take) =>
        path === "/slow" ? new Promise((resolve) => (answerFirst = resolve)) : listed([], take, path),
    });
    w.ctl.start();
    await settle();
    const first = w.ctl.goToTyped("right", "/slow");
    await settle();
    await expect(w.ctl.goToTyped("right", "/fast")).resolves.toBe(true);
    await expect(first).resolves.toBe(false);
    answerFirst({ count: 0, prefix: "/slow/" });
    await settle();
    expect(w.state().right.listing).toMatchObject({ cwd: "/fast", loading: false });
  });

  it("deletes every selected entry it can and keeps the last failure's text while it lists again", async () => {
    const entries = ["/home/me/a", "/home/me/b", "/home/me/c"].map(file);
    const w = world({
      local_list_dir: ({ path }, take) => listed(entries, take, path),
      local_remove: (args) =>
        args.path === "/home/me/b" ? commandFailure("Permission denied") : Promise.resolve(null),
    });
    w.ctl.start();
    await settle();
    w.ctl.selectAll("right");
    await w.ctl.removeSelected("right");
    expect(w.sent("local_remove").map((a) => a.path)).toEqual(entries.map((e) => e.path));
    expect(w.state().right.listing).toMatchObject({ error: "Permission denied" });
    expect(w.state().right.listing.selection.paths.size).toBe(0);
  });

  it("answers a permission change's refusal or failure to its dialog and to the pane's error line", async () => {
    const w = world({
      ssh_connect_sftp_host: () => Promise.resolve(4),
      local_chmod: () => commandFailure("Operation not permitted (os error 1)"),
      sftp_chmod: (args) => (args.mode === 0o600 ? Promise.resolve(null) : commandFailure("Permission denied")),
    });
    w.ctl.start();
    w.ctl.pickHost("left", host("web"));
    await settle();
    const local = file("/home/me/a");
    const remote = file("/srv/a");

    await expect(w.ctl.chmod("right", local, "rw")).rejects.toThrow("invalid octal mode: rw");
    expect(w.state().right.listing.error).toBe("invalid octal mode: rw");
    await expect(w.ctl.chmod("right", local, "10000")).rejects.toThrow("invalid octal mode: 10000");
    expect(w.state().right.listing.error).toBe("invalid octal mode: 10000");
    expect(w.sent("local_chmod")).toEqual([]);
    await expect(w.ctl.chmod("right", local, "755")).rejects.toThrow("Operation not permitted (os error 1)");
    expect(w.state().right.listing.error).toBe("Operation not permitted (os error 1)");
    expect(w.sent("local_chmod")).toEqual([{ path: "/home/me/a", mode: 0o755 }]);
    expect(w.state().left.listing.error).toBeNull();
    await expect(w.ctl.chmod("left", remote, "7777")).rejects.toThrow("Permission denied");
    expect(w.state().left.listing.error).toBe("Permission denied");

    const listings = w.sent("sftp_list").length;
    await w.ctl.chmod("left", remote, " 600");
    await settle();
    expect(w.sent("sftp_chmod").at(-1)).toEqual({ sessionId: 4, path: "/srv/a", mode: 0o600 });
    expect(w.sent("sftp_list")).toHaveLength(listings + 1);
  });

  it("opens a file named from elsewhere once the right pane shows its host's folder", async () => {
    const w = world(
      {
        ssh_connect_sftp_host: () => Promise.resolve(3),
        sftp_stat: () =>
          Promise.resolve({ isDir: false, isSymlink: false, size: 12, modified: 0, permissions: 0o100644 }),
      },
      { hosts: [host("rig")] },
    );
    w.ctl.start();
    await w.ctl.openFromElsewhere("RIG", "/srv/logs/app.log");
    await settle();
    await settle();
    expect(w.state().right.listing.cwd).toBe("/srv/logs");
    expect(w.state().viewer).toMatchObject({ sessionId: 3, entry: { name: "app.log", size: 12, modified: null } });

    await w.ctl.openFromElsewhere("nosuch", "/x");
    expect(w.state().panelError).toBe("host 'nosuch' not found");
  });

  describe("a listing while it comes", () => {
    const names = (w: ReturnType<typeof world>) => entriesOf(w.state().right.rows).map((e) => e.name);
    // Listed in no order; sizes fall along the names.
    const listing = Array.from({ length: 30 }, (_, i) => {
      const n = (i * 7) % 30;
      return { ...file(`/big/f${String(n).padStart(2, "0")}`), size: 30 - n };
    });
    const byName = listing.map((e) => e.name).sort();
    /** A listing of /big whose pieces come one by one as `next` is called, then its answer. */
    function slowListing(failing = false) {
      const steps: (() => void)[] = [];
      const handler: Handler = (_args, take) =>
        new Promise((resolve, reject) => {
          const sink = take as (p: Uint8Array) => void;
          for (let at = 0; at < listing.length; at += 10)
            steps.push(() => void listingAnswer(listing.slice(at, at + 10), sink, "/big/", 10));
          steps.push(() =>
            failing ? reject(new Error("sftp error: connection lost")) : resolve({ count: 30, prefix: "/big/" }),
          );
        });
      return { handler, next: () => steps.shift()?.() };
    }

    it("says how many entries have come over the rows before, and shows the whole once it is in", async () => {
      vi.useFakeTimers();
      const slow = slowListing();
      const w = world({
        local_list_dir: (args, take) =>
          args.path === "/big" ? slow.handler(args, take) : listed([file("/home/me/old")], take, args.path),
      });
      w.ctl.start();
      await vi.advanceTimersByTimeAsync(0);
      const typed = w.ctl.goToTyped("right", "/big");
      await vi.advanceTimersByTimeAsync(0);
      expect(w.state().right.listing).toMatchObject({ cwd: "/home/me", loading: true, arriving: null });
      const counts: (number | null)[] = [];
      for (let i = 0; i < 3; i++) {
        slow.next();
        await vi.advanceTimersByTimeAsync(countEveryMs);
        counts.push(w.state().right.listing.arriving);
        // The folder before stays in sight meanwhile.
        expect(names(w)).toEqual(["old"]);
      }
      expect(counts).toEqual([10, 20, 30]);
      w.ctl.sortBy("right", "size");
      slow.next();
      await expect(typed).resolves.toBe(true);
      await vi.advanceTimersByTimeAsync(0);
      expect(w.state().right.listing).toMatchObject({ cwd: "/big", loading: false, arriving: null });
      expect(names(w)).toEqual([...byName].reverse());
      w.ctl.sortBy("right", "name");
      expect(names(w)).toEqual(byName);
      expect(w.sent("local_list_dir").filter((a) => a.path === "/big")).toHaveLength(1);
      vi.useRealTimers();
    });

    it("keeps the entries before when it fails midway, and says why", async () => {
      const slow = slowListing(true);
      const w = world({
        local_list_dir: (args, take) =>
          args.path === "/big" ? slow.handler(args, take) : listed([file("/home/me/old")], take, args.path),
      });
      w.ctl.start();
      await settle();
      w.ctl.navigate("right", "/big");
      await settle();
      slow.next();
      await settle();
      expect(w.state().right.listing.arriving).toBe(10);
      for (let i = 0; i < 3; i++) slow.next();
      await settle();
      expect(w.state().right.listing).toMatchObject({
        cwd: "/big",
        loading: false,
        arriving: null,
        error: "sftp error: connection lost",
      });
      expect(names(w)).toEqual(["old"]);
    });
  });
});
