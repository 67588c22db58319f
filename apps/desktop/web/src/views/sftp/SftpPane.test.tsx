// @vitest-environment jsdom
// Both panes of a tab in a real DOM, over a scripted back end: a pane that
// has just connected, while its home folder is still being asked for, and a
// listing while it arrives.
import { mountEachTest } from "../../ui/testDom";
import { act, useSyncExternalStore } from "react";
import { describe, expect, it, vi } from "vitest";
import { createApi } from "../../api";
import { hostEntry, listingAnswer, pieceBytes, sftpEntry } from "../../api/testRecords";
import { countEveryMs } from "../../ui/listingOrder";
import { SftpPane } from "./SftpPane";
import { SftpTabController, type TabStore } from "./tabController";
import { TabTransfers, transferPanes } from "./tabTransfers";

/** Lets the microtasks of settled promises run, and React render what they changed. */
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

function Tab({ ctl, transfers }: { ctl: SftpTabController; transfers: TabTransfers }) {
  const state = useSyncExternalStore(ctl.subscribe, ctl.getState);
  return (["left", "right"] as const).map((side) => (
    <SftpPane
      key={side}
      side={side}
      view={state[side]}
      ctl={ctl}
      transfers={transfers}
      dropTarget={false}
      onRowPress={() => {}}
    />
  ));
}

describe("a pane that has just connected", () => {
  const mount = mountEachTest();

  /** A tab with the local home on the left and, on the right, a server whose home folder answers when told. */
  async function connectedTab(answers: Record<string, (take: unknown) => Promise<unknown>> = {}) {
    const sent: [string, Record<string, unknown>][] = [];
    let answerHome: (home: string) => void = () => {};
    const answered: Record<string, (take: unknown) => Promise<unknown>> = {
      local_home_dir: () => Promise.resolve("/home/me"),
      local_list_dir: (take) => listingAnswer([sftpEntry("a.txt", false, "/home/me")], take, "/home/me/"),
      ssh_connect_sftp_host: () => Promise.resolve(5),
      sftp_home_dir: () => new Promise((resolve) => (answerHome = resolve)),
      sftp_list: (take) => listingAnswer([], take, "/srv/"),
      ...answers,
    };
    const api = createApi(<T,>(cmd: string, args: Record<string, unknown>, take?: unknown) => {
      sent.push([cmd, args]);
      return (answered[cmd]?.(take) ?? Promise.resolve(null)) as Promise<T>;
    });
    const store: TabStore = {
      hosts: [],
      keys: [],
      refreshHosts: () => Promise.resolve(),
      refreshKeys: () => Promise.resolve(),
      reportSftpTab: () => {},
    };
    const ctl = new SftpTabController(
      1,
      { left: { mode: "local", hostId: null, localRoot: null, title: "Local" } },
      { api, store: () => store, windowLabel: () => Promise.resolve("main"), log: () => {} },
    );
    const transfers = new TabTransfers({ api, panes: transferPanes(ctl, api) });
    act(() => mount.root.render(<Tab ctl={ctl} transfers={transfers} />));
    act(() => ctl.start());
    await settle();
    act(() => ctl.pickHost("right", hostEntry({})));
    await settle();
    const pane = (side: string) => mount.host.querySelector(`[data-sftp-pane="${side}"]`)!;
    return {
      pane,
      sent: (cmd: string) => sent.filter(([c]) => c === cmd).map(([, args]) => args),
      answerHome: async (home: string) => {
        answerHome(home);
        await settle();
      },
      /** What the right pane says in place of rows, and above them. */
      rightNote: () => pane("right").querySelector(".sftp-empty")?.textContent,
      rightLoading: () => pane("right").querySelector(".sftp-loading")?.textContent,
      rightRows: () => [...pane("right").querySelectorAll("tr.sftp-row .entry-name")].map((e) => e.textContent),
      /** Opens the menu of a row of the left pane and answers its "Copy to target directory". */
      copyItem: () => {
        const row = pane("left").querySelector("tr.sftp-row")!;
        act(() => {
          row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }));
        });
        const items = [...pane("left").querySelectorAll<HTMLButtonElement>(".context-menu .pane-menu-item")];
        return items.find((b) => b.textContent?.endsWith("Copy to target directory"))!;
      },
    };
  }

  it("says loading, not empty, and is no copy target until its folder is known; then the copy goes there", async () => {
    const tab = await connectedTab();
    expect(tab.sent("sftp_home_dir")).toEqual([{ sessionId: 5 }]);
    expect(tab.rightNote()).toBe("loading…");
    const copy = tab.copyItem();
    expect(copy.disabled).toBe(true);

    await tab.answerHome("/srv");
    expect(tab.rightNote()).toBe("empty");
    // The open menu follows: the item now copies into the folder just listed.
    expect(copy.disabled).toBe(false);
    act(() => copy.click());
    await settle();
    expect(tab.sent("sftp_upload")).toEqual([
      { sessionId: 5, localPath: "/home/me/a.txt", remotePath: "/srv/a.txt", isDir: false },
    ]);
  });

  it("counts a listing's entries as they come, over the rows before, until the whole is shown", async () => {
    // The folder's pieces come when told; the rows of /srv are in sight meanwhile.
    let take: (piece: Uint8Array) => void = () => {};
    let answer: (end: unknown) => void = () => {};
    let listings = 0;
    const tab = await connectedTab({
      sftp_list: (sink) =>
        ++listings === 1
          ? listingAnswer([sftpEntry("old.txt", false, "/srv")], sink, "/srv/")
          : new Promise((resolve) => {
              take = sink as typeof take;
              answer = resolve;
            }),
    });
    await tab.answerHome("/srv");
    expect(tab.rightRows()).toEqual(["old.txt"]);
    vi.useFakeTimers();
    try {
      const path = tab.pane("right").querySelector<HTMLButtonElement>("button[title='Type a path']")!;
      act(() => path.click());
      const input = tab.pane("right").querySelector<HTMLInputElement>(".path-form input")!;
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, "/srv/big");
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
      act(() => input.form!.requestSubmit());
      expect(tab.rightLoading()).toBe("loading…");
      const names = Array.from({ length: 3000 }, (_, i) => sftpEntry(`f${i}`, false, "/srv/big"));
      for (let at = 0; at < names.length; at += 1000) {
        act(() => take(pieceBytes(names.slice(at, at + 1000))));
        await act(() => vi.advanceTimersByTimeAsync(countEveryMs));
        expect(tab.rightLoading()).toBe(`loading… ${(at + 1000).toLocaleString("en-US")}`);
        expect(tab.rightRows()).toEqual(["old.txt"]);
      }
      await act(async () => {
        answer({ count: names.length, prefix: "/srv/big/" });
        await vi.advanceTimersByTimeAsync(0);
      });
      expect(tab.rightLoading()).toBeUndefined();
      expect(tab.rightRows()[0]).toBe("f0");
    } finally {
      vi.useRealTimers();
    }
  });
});
