import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createApi, type HostEntry, type KeyEntry, type Snippet } from "../../api";
import { createPageStore } from "../../store/pageStore";
import { commandFailure } from "../../store/testStore";
import type { SessionTab } from "../../store/types";
import { layoutKey } from "./layoutSnapshot";
import {
  layoutSaveDelayMs,
  reconnectAttempt,
  resetRestoreForTests,
  restoreOnStart,
  startLayoutSaver,
  type RestoreDeps,
} from "./sessionRestore";

const hosts: HostEntry[] = [
  {
    id: "pw",
    name: "pw-host",
    host: "h",
    port: 22,
    username: "u",
    auth: { type: "password" },
    connectSnippetId: "s1",
    reconnectSnippetId: "s2",
  },
  { id: "locked", name: "locked-host", host: "h", port: 22, username: "u", auth: { type: "key", keyId: "k" } },
];
const keys: KeyEntry[] = [{ id: "k", name: "k", keyType: "ssh-ed25519", publicKeyOpenssh: "", hasPassphrase: true }];
const snippets: Snippet[] = [
  { id: "s1", name: "a", command: "echo connected" },
  { id: "s2", name: "b", command: "echo again" },
];

type Answer = (args: Record<string, unknown>) => unknown;

/** A store and a fake back end: `answers` per command (`commandFailure` for a failing one). */
function setup(stored: Record<string, string>, answers: Record<string, Answer> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const writes = new Map<string, string>();
  const later: (() => void)[] = [];
  const invoke = <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    calls.push([cmd, args]);
    const fixed: Record<string, Answer> = {
      vault_list_hosts: () => hosts,
      keys_list: () => keys,
      snippet_list: () => snippets,
    };
    const answer = answers[cmd] ?? fixed[cmd];
    return Promise.resolve((answer ? answer(args) : null) as T);
  };
  const api = createApi(invoke);
  const store = createPageStore({
    api,
    readStored: (k) => stored[k] ?? null,
    writeStored: (k, v) => void writes.set(k, v),
    later: (fn) => void later.push(fn),
    now: () => 0,
  });
  const deps: RestoreDeps = {
    store,
    api,
    windowLabel: () => Promise.resolve("main"),
    readStored: (k) => stored[k] ?? null,
    writeStored: (k, v) => void writes.set(k, v),
  };
  return { store, deps, calls, writes, later };
}

const snapshot = (tabs: unknown[], rest: Record<string, unknown> = {}) => ({
  [layoutKey]: JSON.stringify({ tabs, ...rest }),
});
const hostTab = (hostId: string, title = hostId) => ({ reconnect: { kind: "host", hostId }, title });

beforeEach(() => resetRestoreForTests());
afterEach(() => vi.restoreAllMocks());

describe("restore on launch", () => {
  it.each([
    ["restore is switched off", { "corvane.restoreOnLaunch": "off" }, false],
    ["a tab is already open", {}, true],
  ])("reads and connects nothing when %s", async (_name, prefs, withTab) => {
    const { store, deps, calls } = setup({ ...prefs, ...snapshot([hostTab("pw")]) });
    if (withTab)
      store
        .getState()
        .addSession({ id: 9, title: "x", status: "connected", reconnect: { kind: "host", hostId: "pw" } });
    await restoreOnStart(deps);
    expect(calls).toEqual([]);
    expect(store.getState().sessions.length).toBe(withTab ? 1 : 0);
  });

  it("reopens tabs with fresh connections, keeping titles, split and active tab, and runs the connect snippet", async () => {
    let next = 100;
    const { store, deps, calls, later } = setup(
      snapshot(
        [
          hostTab("pw", "first"),
          {
            reconnect: { kind: "adhoc", request: { host: "a", port: 22, username: "u", password: "" } },
            title: "second",
            themeId: "nord",
          },
        ],
        {
          workspaces: [
            {
              id: 3,
              name: "Workspace",
              root: { kind: "split", dir: "row", ratio: 0.3, a: { kind: "leaf", tab: 0 }, b: { kind: "leaf", tab: 1 } },
            },
          ],
          activeIndex: 1,
          nextWorkspaceId: 4,
        },
      ),
      { ssh_connect_host: () => next++, ssh_connect: () => next++ },
    );
    await restoreOnStart(deps);
    const s = store.getState();
    expect(s.sessions.map((t) => [t.title, t.status, t.themeId])).toEqual([
      ["first", "connected", undefined],
      ["second", "connected", "nord"],
    ]);
    const ids = s.sessions.map((t) => t.id).sort();
    expect(ids).toEqual([100, 101]);
    expect(s.workspaces[0]).toMatchObject({ id: 3, root: { ratio: 0.3 } });
    expect(s.activeId).toBe(s.sessions[1].id);
    expect(s).toMatchObject({ mainView: "session", nextWorkspaceId: 4 });
    expect(calls.find(([c]) => c === "ssh_connect_host")![1]).toEqual({
      windowLabel: "main",
      hostId: "pw",
      keyPassphrase: null,
    });
    expect(calls.find(([c]) => c === "ssh_connect")![1]).toMatchObject({
      windowLabel: "main",
      request: { password: "" },
    });
    // The host's on-connect snippet, 800 ms later.
    expect(later).toHaveLength(1);
    later[0]();
    expect(calls.at(-1)).toEqual([
      "ssh_write",
      { sessionId: s.sessions[0].id, data: [...new TextEncoder().encode("echo connected\r")] },
    ]);
  });

  it("tabs that wait for the user come back in error with no prompt and no connect; failures land in error", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { store, deps, calls } = setup(
      snapshot([
        hostTab("locked"),
        hostTab("gone"),
        {
          reconnect: {
            kind: "adhoc",
            request: { host: "a", port: 22, username: "u", password: null },
            missing: "password",
          },
          title: "pw",
        },
        hostTab("pw"),
      ]),
      {
        ssh_connect_host: () => commandFailure("authentication failed"),
      },
    );
    await restoreOnStart(deps);
    expect(store.getState().sessions.map((t) => [t.id, t.status])).toEqual([
      [-1, "error"],
      [-2, "error"],
      [-3, "error"],
      [-4, "error"],
    ]);
    expect(calls.filter(([c]) => c.startsWith("ssh_connect")).map(([, a]) => a.hostId)).toEqual(["pw"]);
    expect(errors).toHaveBeenCalledWith("session restore failed:", "authentication failed");
  });

  it("a tab closed while its connect runs gets no session: the new one is disconnected", async () => {
    let finish!: (id: number) => void;
    const { store, deps, calls } = setup(snapshot([hostTab("pw")]), {
      ssh_connect_host: () => new Promise<number>((resolve) => (finish = resolve)),
    });
    const done = restoreOnStart(deps);
    await vi.waitFor(() => expect(finish).toBeTypeOf("function"));
    store.getState().removeSession(-1);
    finish(77);
    await done;
    expect(store.getState().sessions).toEqual([]);
    expect(calls.at(-1)).toEqual(["ssh_disconnect", { sessionId: 77 }]);
  });

  it("SFTP tabs come back after the terminals, shown when they were", async () => {
    const pane = { mode: "local", hostId: null, localRoot: null, title: "Local" };
    const { store, deps } = setup(
      snapshot([], { sftpTabs: [{ title: "one", left: pane, right: pane }], activeSftpIndex: 0, mainView: "sftp" }),
    );
    await restoreOnStart(deps);
    expect(store.getState()).toMatchObject({
      mainView: "sftp",
      sftpTabs: [{ id: 1, title: "one" }],
      activeSftpTabId: 1,
    });
  });

  it("runs once per page", async () => {
    const { deps, calls } = setup(snapshot([hostTab("pw")]), { ssh_connect_host: () => 5 });
    await restoreOnStart(deps);
    const n = calls.length;
    deps.store.getState().removeSession(5);
    await restoreOnStart(deps);
    expect(calls.length).toBe(n);
  });
});

describe("reconnecting from the overlay", () => {
  const tab = (over: Partial<SessionTab>): SessionTab => ({
    id: 5,
    title: "t",
    status: "closed",
    reconnect: { kind: "host", hostId: "pw" },
    ...over,
  });

  it("replaces the session, disconnects the old one and runs the reconnect snippet", async () => {
    const { store, deps, calls, later } = setup({}, { ssh_connect_host: () => 6 });
    store.setState({ hosts });
    store.getState().addSession(tab({}));
    const statuses: string[] = [];
    store.subscribe((s) => statuses.push(s.sessions[0]?.status));
    expect(await reconnectAttempt(deps, 5, tab({}).reconnect, "pp")).toBeNull();
    expect(statuses[0]).toBe("connecting");
    expect(store.getState().sessions[0]).toMatchObject({ id: 6, status: "connected" });
    expect(calls).toContainEqual(["ssh_connect_host", { windowLabel: "main", hostId: "pw", keyPassphrase: "pp" }]);
    expect(calls).toContainEqual(["ssh_disconnect", { sessionId: 5 }]);
    await vi.waitFor(() => expect(later).toHaveLength(1));
    later[0]();
    expect(calls.at(-1)).toEqual(["ssh_write", { sessionId: 6, data: [...new TextEncoder().encode("echo again\r")] }]);
  });

  it("a failure leaves the tab in error and answers the text", async () => {
    const { store, deps } = setup(
      {},
      {
        ssh_connect_host: () => commandFailure("ssh error: refused"),
      },
    );
    store.getState().addSession(tab({}));
    expect(await reconnectAttempt(deps, 5, tab({}).reconnect, null)).toBe("ssh error: refused");
    expect(store.getState().sessions[0]).toMatchObject({ id: 5, status: "error" });
  });

  it("a password typed again becomes the tab's target, so the next reconnect needs nothing", async () => {
    const lost = {
      kind: "adhoc" as const,
      request: { host: "a", port: 22, username: "u", password: null, keyPath: null, keyPassphrase: null },
      missing: "password" as const,
    };
    const { store, deps, calls } = setup({}, { ssh_connect: () => 8 });
    store.getState().addSession(tab({ reconnect: lost }));
    const typed = { ...lost.request, password: "pw" };
    expect(await reconnectAttempt(deps, 5, lost, null, typed)).toBeNull();
    expect(calls).toContainEqual(["ssh_connect", { windowLabel: "main", request: typed }]);
    expect(store.getState().sessions[0]).toMatchObject({ id: 8, reconnect: { kind: "adhoc", request: typed } });
    expect(store.getState().sessions[0].reconnect).not.toHaveProperty("missing");
  });
});

describe("saving the layout", () => {
  it("writes once, half a second after the last of a burst of changes, and not for other keys", () => {
    vi.useFakeTimers();
    try {
      const { store, writes } = setup({});
      startLayoutSaver(store, (k, v) => void writes.set(k, v), {
        set: setTimeout,
        clear: (h) => clearTimeout(h as number),
      });
      store.getState().setFontSize(16);
      vi.advanceTimersByTime(layoutSaveDelayMs * 2);
      expect(writes.has(layoutKey)).toBe(false);
      store
        .getState()
        .addSession({ id: 1, title: "a", status: "connected", reconnect: { kind: "host", hostId: "pw" } });
      vi.advanceTimersByTime(400);
      store
        .getState()
        .addSession({ id: 2, title: "b", status: "connected", reconnect: { kind: "host", hostId: "pw" } });
      vi.advanceTimersByTime(400);
      expect(writes.has(layoutKey)).toBe(false);
      vi.advanceTimersByTime(100);
      expect(JSON.parse(writes.get(layoutKey)!)).toMatchObject({
        tabs: [{ title: "a" }, { title: "b" }],
        activeIndex: 1,
      });
    } finally {
      vi.useRealTimers();
    }
  });
});
