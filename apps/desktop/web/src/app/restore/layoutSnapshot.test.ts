import { describe, expect, it } from "vitest";
import type { ConnectRequest, HostEntry, KeyEntry } from "../../api";
import type { ReconnectTarget, SessionTab, SplitNode } from "../../store/types";
import {
  buildSnapshot,
  needsManualReconnect,
  readSnapshot,
  reconnectStep,
  restoredLayout,
  withoutSecrets,
  type LayoutSnapshot,
  type LayoutState,
} from "./layoutSnapshot";

const req = (over: Partial<ConnectRequest> = {}): ConnectRequest => ({
  host: "10.0.0.5",
  port: 2222,
  username: "ann",
  password: null,
  keyPath: null,
  keyPassphrase: null,
  ...over,
});
type Adhoc = Extract<ReconnectTarget, { kind: "adhoc" }>;
const adhoc = (over: Partial<ConnectRequest> = {}): Adhoc => ({ kind: "adhoc", request: req(over) });
const leaf = (sessionId: number): SplitNode => ({ kind: "leaf", sessionId });
const hostTab = (id: number, hostId = "h1"): SessionTab => ({
  id,
  title: "host tab",
  status: "connected",
  reconnect: { kind: "host", hostId },
});

const baseState = (over: Partial<LayoutState> = {}): LayoutState => ({
  sessions: [],
  workspaces: [],
  nextWorkspaceId: 1,
  activeId: null,
  sftpTabs: [],
  activeSftpTabId: null,
  mainView: "home",
  ...over,
});

describe("secrets never reach the snapshot", () => {
  it.each<[string, ReconnectTarget, ReconnectTarget]>([
    ["a host target", { kind: "host", hostId: "h" }, { kind: "host", hostId: "h" }],
    ["an empty password stays", adhoc({ password: "" }), adhoc({ password: "" })],
    ["no password at all", adhoc(), adhoc()],
    ["a typed password goes", adhoc({ password: "hunter2" }), { ...adhoc({ password: null }), missing: "password" }],
    [
      "a key passphrase goes",
      adhoc({ keyPath: "/k", keyPassphrase: "pp" }),
      { ...adhoc({ keyPath: "/k", keyPassphrase: null }), missing: "passphrase" },
    ],
    ["a key without passphrase needs nothing", adhoc({ keyPath: "/k" }), adhoc({ keyPath: "/k" })],
    [
      "a password beside a key file goes, the key needs nothing",
      adhoc({ keyPath: "/k", password: "unused" }),
      adhoc({ keyPath: "/k", password: null }),
    ],
    ["a restored target keeps its mark", { ...adhoc(), missing: "password" }, { ...adhoc(), missing: "password" }],
  ])("%s", (_name, target, want) => {
    expect(withoutSecrets(target)).toEqual(want);
  });

  it("the stored text holds neither a session id nor a secret", () => {
    const sessions: SessionTab[] = [
      { id: 4711, title: "a", status: "connected", reconnect: adhoc({ password: "s3cr3t-pw" }), themeId: "dracula" },
      { id: 4712, title: "b", status: "connected", reconnect: adhoc({ keyPath: "/k", keyPassphrase: "s3cr3t-pp" }) },
      hostTab(4713),
    ];
    const text = JSON.stringify(
      buildSnapshot(
        baseState({
          sessions,
          workspaces: [
            { id: 3, name: "Workspace", root: { kind: "split", dir: "row", ratio: 0.5, a: leaf(4711), b: leaf(4713) } },
          ],
          nextWorkspaceId: 4,
          activeId: 4713,
          mainView: "session",
        }),
      ),
    );
    expect(text).not.toMatch(/4711|4712|4713|s3cr3t/);
    expect(JSON.parse(text)).toMatchObject({
      activeIndex: 2,
      workspaces: [{ id: 3, root: { kind: "split", a: { kind: "leaf", tab: 0 }, b: { kind: "leaf", tab: 2 } } }],
      tabs: [{ themeId: "dracula" }, {}, { reconnect: { kind: "host", hostId: "h1" } }],
    });
    expect((JSON.parse(text) as LayoutSnapshot).tabs[1]).not.toHaveProperty("themeId");
  });
});

describe("building the snapshot", () => {
  it("drops leaves of closed sessions and workspaces left with one leaf", () => {
    const snap = buildSnapshot(
      baseState({
        sessions: [hostTab(1), hostTab(2), hostTab(3)],
        workspaces: [
          {
            id: 1,
            name: "Workspace",
            root: {
              kind: "split",
              dir: "row",
              ratio: 0.3,
              a: leaf(1),
              b: { kind: "split", dir: "col", ratio: 0.6, a: leaf(9), b: leaf(2) },
            },
          },
          { id: 2, name: "Workspace", root: { kind: "split", dir: "row", ratio: 0.5, a: leaf(3), b: leaf(8) } },
        ],
        activeId: 9,
      }),
    );
    expect(snap.workspaces).toEqual([
      {
        id: 1,
        name: "Workspace",
        root: { kind: "split", dir: "row", ratio: 0.3, a: { kind: "leaf", tab: 0 }, b: { kind: "leaf", tab: 1 } },
      },
    ]);
    expect(snap.activeIndex).toBeNull();
  });

  it("with every tab closed it stores an empty list and no active index, and keeps the SFTP tabs", () => {
    const pane = { mode: "local" as const, hostId: null, localRoot: null, title: "Local" };
    const snap = buildSnapshot(
      baseState({
        sftpTabs: [
          { id: 5, title: "SFTP", left: pane, right: pane },
          { id: 6, title: "x", left: pane, right: pane },
        ],
        activeSftpTabId: 6,
        mainView: "sftp",
      }),
    );
    expect(snap).toMatchObject({ tabs: [], activeIndex: null, activeSftpIndex: 1, mainView: "sftp" });
    expect(snap.sftpTabs[0]).toEqual({ title: "SFTP", left: pane, right: pane });
    const plan = readSnapshot(JSON.stringify(snap))!;
    expect(plan.tabs).toEqual([]);
    expect(plan.sftpTabs).toHaveLength(2);
  });
});

describe("reading the snapshot", () => {
  const stored = (tabs: unknown[], rest: Record<string, unknown> = {}) => JSON.stringify({ tabs, ...rest });
  const t = (hostId: string) => ({ reconnect: { kind: "host", hostId }, title: hostId });

  it.each([
    ["nothing stored", null],
    ["not JSON", "{tabs:"],
    ["not an object", "[1,2]"],
    ["no tabs and no SFTP tabs", stored([])],
    ["tabs that are not a list", JSON.stringify({ tabs: { 0: t("a") } })],
    [
      "only unusable entries",
      stored([null, 3, { reconnect: { kind: "nope" } }, { reconnect: { kind: "adhoc", request: { host: 1 } } }]),
    ],
  ])("%s restores nothing", (_name, text) => {
    expect(readSnapshot(text)).toBeNull();
  });

  it("three tabs come back as -1, -2 and -3; an active index of 5 makes -1 active", () => {
    const plan = readSnapshot(stored([t("a"), t("b"), t("c")], { activeIndex: 5 }))!;
    const { sessions, activeId } = restoredLayout(plan, [], []);
    expect(sessions.map((s) => s.id)).toEqual([-1, -2, -3]);
    expect(activeId).toBe(-1);
  });

  it("a workspace whose leaves point at tabs 0 and 7 of three comes back as no workspace", () => {
    const root = { kind: "split", dir: "row", ratio: 0.5, a: { kind: "leaf", tab: 0 }, b: { kind: "leaf", tab: 7 } };
    const plan = readSnapshot(stored([t("a"), t("b"), t("c")], { workspaces: [{ id: 1, name: "W", root }] }))!;
    expect(plan.workspaces).toEqual([]);
    expect(plan.tabs).toHaveLength(3);
  });

  it("unusable tab entries are left out and the layout follows the ones that remain", () => {
    const root = {
      kind: "split",
      dir: "col",
      ratio: 0.9,
      a: { kind: "leaf", tab: 0 },
      b: { kind: "split", dir: "row", ratio: 0.5, a: { kind: "leaf", tab: 1 }, b: { kind: "leaf", tab: 2 } },
    };
    const plan = readSnapshot(
      stored([t("a"), { title: "broken" }, t("c")], {
        workspaces: [{ id: 4, name: "Mine", root }],
        activeIndex: 2,
        nextWorkspaceId: 2,
      }),
    )!;
    const { sessions, workspaces, activeId } = restoredLayout(plan, [], []);
    expect(sessions.map((s) => s.title)).toEqual(["a", "c"]);
    expect(activeId).toBe(-2);
    // The broken tab's leaf goes, its sibling takes its place; the ratio is brought into bounds.
    expect(workspaces).toEqual([
      { id: 4, name: "Mine", root: { kind: "split", dir: "col", ratio: 0.8, a: leaf(-1), b: leaf(-2) } },
    ]);
    // New workspaces never take a restored id.
    expect(plan.nextWorkspaceId).toBe(5);
  });

  it("a tab placed twice stays in the first workspace that holds it", () => {
    const pair = (a: number, b: number) => ({
      kind: "split",
      dir: "row",
      ratio: 0.5,
      a: { kind: "leaf", tab: a },
      b: { kind: "leaf", tab: b },
    });
    const plan = readSnapshot(
      stored([t("a"), t("b"), t("c")], {
        workspaces: [
          { id: 1, name: "W", root: pair(0, 1) },
          { id: 2, name: "W", root: pair(1, 2) },
          { id: 3, name: "W", root: pair(2, 2) },
        ],
      }),
    )!;
    expect(plan.workspaces.map((w) => w.id)).toEqual([1]);
  });

  it("SFTP entries without a title or a valid pane are left out", () => {
    const pane = { mode: "remote", hostId: "h", localRoot: null, title: "srv" };
    const plan = readSnapshot(
      JSON.stringify({
        sftpTabs: [
          { title: "ok", left: pane, right: pane },
          { left: pane, right: pane },
          { title: "x", left: pane },
          { title: "y", left: pane, right: { mode: "ftp" } },
        ],
        activeSftpIndex: 0,
        mainView: "sftp",
      }),
    )!;
    expect(plan.sftpTabs.map((e) => e.title)).toEqual(["ok"]);
    expect(plan).toMatchObject({ activeSftpIndex: 0, showSftp: true, tabs: [] });
  });

  it("the next workspace id is at least 1", () => {
    expect(readSnapshot(stored([t("a")], { nextWorkspaceId: 0 }))!.nextWorkspaceId).toBe(1);
    expect(readSnapshot(stored([t("a")]))!.nextWorkspaceId).toBe(1);
    expect(readSnapshot(stored([t("a")], { nextWorkspaceId: 7 }))!.nextWorkspaceId).toBe(7);
  });
});

describe("which tabs wait for the user", () => {
  const hosts: HostEntry[] = [
    { id: "pw", name: "p", host: "h", port: 22, username: "u", auth: { type: "password" } },
    { id: "plain", name: "k", host: "h", port: 22, username: "u", auth: { type: "key", keyId: "k1" } },
    { id: "locked", name: "l", host: "h", port: 22, username: "u", auth: { type: "key", keyId: "k2" } },
    { id: "keyless", name: "g", host: "h", port: 22, username: "u", auth: { type: "key", keyId: "gone" } },
  ];
  const key = (id: string, hasPassphrase: boolean): KeyEntry => ({
    id,
    name: id,
    keyType: "ssh-ed25519",
    publicKeyOpenssh: "",
    hasPassphrase,
  });
  const keys = [key("k1", false), key("k2", true)];

  it.each<[string, ReconnectTarget, boolean]>([
    ["a password host", { kind: "host", hostId: "pw" }, false],
    ["a host whose key has no passphrase", { kind: "host", hostId: "plain" }, false],
    ["a host whose key has a passphrase", { kind: "host", hostId: "locked" }, true],
    ["a host whose key is gone", { kind: "host", hostId: "keyless" }, true],
    ["a host that is gone", { kind: "host", hostId: "nope" }, true],
    ["an ad-hoc target", adhoc({ password: "" }), false],
    ["an ad-hoc target whose password was not kept", { ...adhoc(), missing: "password" }, true],
    ["an ad-hoc target whose passphrase was not kept", { ...adhoc({ keyPath: "/k" }), missing: "passphrase" }, true],
  ])("%s: %s", (_name, target, want) => {
    expect(needsManualReconnect(target, hosts, keys)).toBe(want);
    const plan = readSnapshot(JSON.stringify({ tabs: [{ reconnect: target, title: "x" }] }))!;
    expect(restoredLayout(plan, hosts, keys).sessions[0].status).toBe(want ? "error" : "connecting");
  });

  it.each<[string, ReconnectTarget, object]>([
    ["a password host connects", { kind: "host", hostId: "pw" }, { kind: "connect" }],
    [
      "a host whose key has a passphrase asks for it, by the host's name",
      { kind: "host", hostId: "locked" },
      { kind: "ask passphrase", name: "l" },
    ],
    [
      "a host whose key is gone connects without a passphrase",
      { kind: "host", hostId: "keyless" },
      { kind: "connect" },
    ],
    ["a host that is gone says so", { kind: "host", hostId: "nope" }, { kind: "host gone" }],
    ["an ad-hoc target connects", adhoc({ password: "" }), { kind: "connect" }],
    ["a password not kept is asked for in the form", { ...adhoc(), missing: "password" }, { kind: "ask password" }],
    [
      "a passphrase not kept is asked for, by the tab's title",
      { ...adhoc({ keyPath: "/k" }), missing: "passphrase" },
      { kind: "ask passphrase", name: "tab title" },
    ],
  ])("Reconnect: %s", (_name, target, want) => {
    expect(reconnectStep(target, "tab title", hosts, keys)).toEqual(want);
  });
});
