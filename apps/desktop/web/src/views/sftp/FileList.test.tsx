// @vitest-environment jsdom
import "../../ui/testDom";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { SftpEntry } from "../../api";
import { listedEntry, listingOf } from "../../api/testRecords";
import { Rows } from "../../ui/listingRows";
import { FileList, type RowHandlers } from "./FileList";
import { noSelection } from "./selection";

const handlers: RowHandlers = {
  click: vi.fn(),
  doubleClick: vi.fn(),
  contextMenu: vi.fn(),
  pointerDown: vi.fn(),
  keyMove: vi.fn(),
};

/** Shows `rows` in the list under `root`. */
const show = (root: Root, rows: SftpEntry[]) =>
  act(() =>
    root.render(
      <FileList
        rows={new Rows(listingOf(rows), Uint32Array.from(rows.keys()))}
        selection={noSelection}
        sort={{ key: "name", ascending: true }}
        loading={false}
        arriving={null}
        handlers={handlers}
        onSort={() => {}}
        onClickBeside={() => {}}
      />,
    ),
  );

describe("a file list whose entries give way to others for the same files", () => {
  const hosts: HTMLDivElement[] = [];
  const roots: Root[] = [];
  const list = () => {
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    hosts.push(host);
    roots.push(root);
    return { root, rowText: () => host.querySelector("tr.sftp-row")!.textContent };
  };
  afterEach(() => {
    act(() => roots.splice(0).forEach((r) => r.unmount()));
    hosts.splice(0).forEach((h) => h.remove());
  });

  const shown = listedEntry("a.txt", { size: 2048, modified: 1700000000, permissions: "-rw-r--r--" });
  it.each<[string, Partial<SftpEntry>]>([
    ["nothing", {}],
    ["its name", { name: "b.txt", path: "/d/b.txt" }],
    ["a folder now", { isDir: true }],
    ["a link now", { isSymlink: true }],
    ["its size", { size: 4096 }],
    ["no size", { size: null }],
    ["its time", { modified: 1600000000 }],
    ["its permissions", { permissions: "-rwx------" }],
  ])("changed in %s: the row shows what a list of the new entry shows", (_, change) => {
    const next = { ...shown, ...change };
    const replaced = list();
    show(replaced.root, [shown]);
    show(replaced.root, [next]);
    const fresh = list();
    show(fresh.root, [next]);
    expect(replaced.rowText()).toBe(fresh.rowText());
  });
});
