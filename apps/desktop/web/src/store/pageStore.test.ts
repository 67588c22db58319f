import { describe, expect, it, vi } from "vitest";
import { createApi, type Invoke, type HostEntry, type Snippet } from "../api";
import { createPageStore } from "./pageStore";
import { commandFailure } from "./testStore";
import type { SessionTab, WorkspaceEntry } from "./types";

function setup(stored: Record<string, string> = {}, invoke: Invoke = vi.fn()) {
  const writes: [string, string][] = [];
  const timers: { fn: () => void; ms: number }[] = [];
  const store = createPageStore({
    api: createApi(invoke),
    readStored: (k) => stored[k] ?? null,
    writeStored: (k, v) => void writes.push([k, v]),
    later: (fn, ms) => void timers.push({ fn, ms }),
    now: () => 1_700_000_000_000,
  });
  return { store, writes, timers };
}

const tab = (id: number): SessionTab => ({
  id,
  title: `s${id}`,
  status: "connected",
  reconnect: { kind: "host", hostId: "h" },
});
const leaf = (sessionId: number) => ({ kind: "leaf" as const, sessionId });

describe("command history", () => {
  it("trims, moves repeats to the front, keeps 100", () => {
    const { store, writes } = setup();
    const s = () => store.getState();
    s().addCommand("  ls -l  ");
    s().addCommand("pwd");
    s().addCommand("ls -l");
    s().addCommand("   ");
    expect(s().commandHistory).toEqual(["ls -l", "pwd"]);
    expect(writes.at(-1)).toEqual(["corvane.cmdHistory", '["ls -l","pwd"]']);
    for (let i = 0; i < 100; i++) s().addCommand(`cmd ${i}`);
    expect(s().commandHistory).toHaveLength(100);
    expect(s().commandHistory[0]).toBe("cmd 99");
    expect(s().commandHistory).not.toContain("pwd");
    s().removeCommand("cmd 50");
    expect(s().commandHistory).not.toContain("cmd 50");
  });
});

describe("session tabs", () => {
  it("adding makes the tab active and shows the session view", () => {
    const { store } = setup();
    store.getState().addSession(tab(1));
    expect(store.getState()).toMatchObject({ activeId: 1, mainView: "session" });
  });

  it.each<{
    name: string;
    tabs: number[];
    ws: WorkspaceEntry[];
    active: number;
    remove: number;
    want: Partial<{ activeId: number | null; mainView: string; workspaces: WorkspaceEntry[] }>;
  }>([
    {
      name: "closing the active last tab goes home",
      tabs: [1],
      ws: [],
      active: 1,
      remove: 1,
      want: { activeId: null, mainView: "home" },
    },
    {
      name: "closing the active tab activates the last tab left",
      tabs: [1, 2, 3],
      ws: [],
      active: 2,
      remove: 2,
      want: { activeId: 3, mainView: "session" },
    },
    {
      name: "closing another tab keeps the active one",
      tabs: [1, 2],
      ws: [],
      active: 1,
      remove: 2,
      want: { activeId: 1 },
    },
    {
      name: "closing one of a three-session workspace activates its first remaining leaf",
      tabs: [1, 2, 3, 4],
      active: 1,
      remove: 1,
      ws: [
        {
          id: 1,
          name: "Workspace",
          root: {
            kind: "split",
            dir: "row",
            ratio: 0.5,
            a: leaf(1),
            b: { kind: "split", dir: "col", ratio: 0.5, a: leaf(2), b: leaf(3) },
          },
        },
      ],
      want: {
        activeId: 2,
        workspaces: [
          { id: 1, name: "Workspace", root: { kind: "split", dir: "col", ratio: 0.5, a: leaf(2), b: leaf(3) } },
        ],
      },
    },
    {
      name: "closing one of a two-session workspace dissolves it",
      tabs: [1, 2, 3],
      active: 1,
      remove: 1,
      ws: [{ id: 1, name: "Workspace", root: { kind: "split", dir: "row", ratio: 0.5, a: leaf(1), b: leaf(2) } }],
      want: { activeId: 3, workspaces: [] },
    },
  ])("$name", ({ tabs, ws, active, remove, want }) => {
    const { store } = setup();
    store.getState().restoreLayout(tabs.map(tab), ws, active, 2);
    store.getState().removeSession(remove);
    expect(store.getState()).toMatchObject(want);
    expect(store.getState().sessions.map((t) => t.id)).toEqual(tabs.filter((t) => t !== remove));
  });

  it("replaceSessionId renames the tab, the active id and the leaves", () => {
    const { store } = setup();
    const ws: WorkspaceEntry = {
      id: 1,
      name: "Workspace",
      root: { kind: "split", dir: "row", ratio: 0.5, a: leaf(-1), b: leaf(-2) },
    };
    store.getState().restoreLayout([{ ...tab(-1), status: "connecting" }, tab(-2)], [ws], -1, 2);
    store.getState().replaceSessionId(-1, 7);
    const s = store.getState();
    expect(s.sessions[0]).toMatchObject({ id: 7, status: "connected" });
    expect(s.activeId).toBe(7);
    expect(s.workspaces[0].root).toEqual({ kind: "split", dir: "row", ratio: 0.5, a: leaf(7), b: leaf(-2) });
  });
});

describe("settings setters write storage", () => {
  it.each<[string, (s: ReturnType<typeof setup>["store"]) => void, [string, string], Record<string, unknown>]>([
    ["font size clamped", (st) => st.getState().setFontSize(40), ["corvane.fontSize", "24"], { fontSize: 24 }],
    [
      "sftp theme cleared",
      (st) => st.getState().setSftpThemeId(undefined),
      ["corvane.sftpTheme", ""],
      { sftpThemeId: undefined },
    ],
    [
      "restore off",
      (st) => st.getState().setRestoreOnLaunch(false),
      ["corvane.restoreOnLaunch", "off"],
      { restoreOnLaunch: false },
    ],
    [
      "sidebar closed",
      (st) => st.getState().setFilesSidebarOpen(false),
      ["corvane.filesSidebar", "0"],
      { filesSidebarOpen: false },
    ],
    [
      "float pos clamped",
      (st) => st.getState().setKbdFloatPos({ side: "left", y: -1 }),
      ["corvane.kbdFloatPos", '{"side":"left","y":0.05}'],
      { kbdFloatPos: { side: "left", y: 0.05 } },
    ],
    [
      "theme",
      (st) => st.getState().setTerminalTheme("dracula"),
      ["corvane.theme", "dracula"],
      { terminalThemeId: "dracula" },
    ],
  ])("%s", (_name, act, write, want) => {
    const { store, writes } = setup();
    act(store);
    expect(writes).toEqual([write]);
    expect(store.getState()).toMatchObject(want);
  });

  it("a cleared SFTP theme reads back as absent", () => {
    const { store, writes } = setup();
    store.getState().setSftpThemeId(undefined);
    const stored = Object.fromEntries(writes);
    expect(setup(stored).store.getState().sftpThemeId).toBeUndefined();
  });
});

describe("custom keys", () => {
  it("two keys added within one millisecond get ids of their own", () => {
    const { store } = setup();
    store.getState().addKbdCustom("a", "x");
    store.getState().addKbdCustom("b", "y");
    const [a, b] = store.getState().kbdCustom;
    expect(a.id).toMatch(/^custom-[0-9a-f]{32}$/);
    expect(b.id).not.toBe(a.id);
    store.getState().removeKbdCustom(a.id);
    expect(store.getState().kbdCustom).toEqual([b]);
  });
});

describe("account", () => {
  const status = (loggedIn: boolean) => ({
    serverUrl: "https://s",
    loggedIn,
    email: loggedIn ? "a@b.c" : null,
    lastSyncAt: null,
    emailVerified: true,
  });

  it("signing out takes the unread badge with it, and a late count does not bring it back", async () => {
    const { store } = setup({}, () => Promise.resolve(status(false) as never));
    const s = () => store.getState();
    s().setAccount(status(true));
    s().setUnreadCount(3);
    expect(s().unreadCount).toBe(3);
    s().setAccount(status(false));
    expect(s().unreadCount).toBe(0);
    s().setUnreadCount(3);
    expect(s().unreadCount).toBe(0);

    s().setAccount(status(true));
    s().setUnreadCount(2);
    await s().refreshAccount();
    expect(s().unreadCount).toBe(0);
  });
});

describe("latches", () => {
  it("ctrl and alt exclude each other", () => {
    const { store } = setup();
    const s = () => store.getState();
    s().toggleCtrlLatch();
    expect([s().ctrlLatch, s().altLatch]).toEqual([true, false]);
    s().toggleAltLatch();
    expect([s().ctrlLatch, s().altLatch]).toEqual([false, true]);
    s().clearLatches();
    expect([s().ctrlLatch, s().altLatch]).toEqual([false, false]);
  });
});

describe("SFTP tabs", () => {
  it("removing the active last of three makes the new last tab active; removing the only tab goes home", () => {
    const { store } = setup();
    const s = () => store.getState();
    s().addSftpTab();
    s().addSftpTab();
    const third = s().addSftpTab();
    s().removeSftpTab(third);
    expect(s().activeSftpTabId).toBe(2);
    s().removeSftpTab(1);
    s().removeSftpTab(2);
    expect(s().mainView).toBe("home");
  });

  it("an equal report changes nothing", () => {
    const { store } = setup();
    const id = store.getState().addSftpTab();
    const before = store.getState().sftpTabs;
    const t = before[0];
    store.getState().reportSftpTab(id, t.title, { ...t.left }, { ...t.right });
    expect(store.getState().sftpTabs).toBe(before);
  });
});

describe("hostSaved", () => {
  const host = (id: string, name: string): HostEntry => ({
    id,
    name,
    host: "127.0.0.1",
    port: 22,
    username: "u",
    auth: { type: "password" },
    connectSnippetId: null,
    reconnectSnippetId: null,
  });

  it("replaces the host with its id where it stands, or adds it last", () => {
    const { store } = setup();
    store.setState({ hosts: [host("a", "one"), host("b", "two"), host("b", "again")] });
    store.getState().hostSaved(host("b", "renamed"));
    expect(store.getState().hosts.map((h) => h.name)).toEqual(["one", "renamed", "again"]);
    store.getState().hostSaved(host("c", "new"));
    expect(store.getState().hosts.map((h) => h.id)).toEqual(["a", "b", "b", "c"]);
  });
});

describe("runHostSnippet", () => {
  const host: HostEntry = {
    id: "h1",
    name: "h",
    host: "127.0.0.1",
    port: 22,
    username: "u",
    auth: { type: "password" },
    connectSnippetId: "s1",
    reconnectSnippetId: null,
  };
  const snippets: Snippet[] = [{ id: "s1", name: "hi", command: "echo hé" }];

  it("loads snippets when empty and writes the command with CR 800 ms later", async () => {
    const invoke = vi.fn((cmd: string) =>
      Promise.resolve(cmd === "snippet_list" ? snippets : null),
    ) as unknown as Invoke;
    const { store, timers } = setup({}, invoke);
    store.setState({ hosts: [host] });
    await store.getState().runHostSnippet(5, "h1", "connect");
    expect(timers.map((t) => t.ms)).toEqual([800]);
    timers[0].fn();
    expect(invoke).toHaveBeenLastCalledWith("ssh_write", {
      sessionId: 5,
      data: Array.from(new TextEncoder().encode("echo hé\r")),
    });
  });

  it.each([
    ["reconnect without a reconnect snippet", "h1", "reconnect"],
    ["unknown host", "nope", "connect"],
  ] as const)("%s writes nothing", async (_name, hostId, which) => {
    const invoke = vi.fn(() => Promise.resolve(snippets)) as unknown as Invoke;
    const { store, timers } = setup({}, invoke);
    store.setState({ hosts: [host] });
    await store.getState().runHostSnippet(5, hostId, which);
    expect(timers).toEqual([]);
  });

  it("a failing snippet load stops without a word", async () => {
    const invoke = vi.fn(() => commandFailure("io error: gone")) as unknown as Invoke;
    const { store, timers } = setup({}, invoke);
    store.setState({ hosts: [host] });
    await expect(store.getState().runHostSnippet(5, "h1", "connect")).resolves.toBeUndefined();
    expect(timers).toEqual([]);
  });
});
