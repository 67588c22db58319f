// @vitest-environment jsdom
// The viewer's object URLs in a real DOM: every one made is revoked once the
// viewer has closed, whenever its read ends.
import "../testDom";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { PieceSink, SftpEntry } from "../../api";

const bytes = () => new Uint8Array([60, 112, 62]);
/** Reads that end when the test says: the bytes as one piece when a sink is given, else in the answer. */
const reads: { path: string; end: () => void }[] = [];
vi.mock("../../api", async (original) => ({
  ...(await original<typeof import("../../api")>()),
  api: {
    sftp: {
      stat: () => Promise.resolve({ size: 3 }),
      readFile: (_id: number, path: string, _max: number, pieces?: PieceSink) =>
        new Promise((resolve) =>
          reads.push({
            path,
            end: () => {
              if (!pieces) return resolve({ data: bytes(), truncated: false });
              pieces(bytes());
              resolve({ truncated: false });
            },
          }),
        ),
    },
  },
}));
const { FileViewer } = await import("./FileViewer");

const entry = (name: string): SftpEntry => ({
  name,
  path: `/${name}`,
  isDir: false,
  isSymlink: false,
  size: 3,
  modified: null,
  permissions: null,
});

describe("the viewer's object URLs", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    reads.length = 0;
  });

  it.each([
    // close: before the read ends (an image's pieces are dropped, so no
    // address is made), right after it ends (the address comes after the
    // close), or once the file is shown.
    { name: "a.png", close: "before the end", made: 0 },
    { name: "a.png", close: "at the end", made: 0 },
    { name: "a.png", close: "when shown", made: 1 },
    { name: "a.html", close: "before the end", made: 1 },
    { name: "a.html", close: "at the end", made: 1 },
    { name: "a.html", close: "when shown", made: 1 },
  ])("$name closed $close: every address made is revoked", async ({ name, close, made: count }) => {
    const made: string[] = [];
    const revoked: string[] = [];
    vi.stubGlobal(
      "URL",
      class extends URL {
        static createObjectURL = () => {
          made.push(`blob:${made.length}`);
          return made.at(-1)!;
        };
        static revokeObjectURL = (u: string) => void revoked.push(u);
      },
    );
    vi.stubGlobal(
      "ResizeObserver",
      class {
        observe() {}
        disconnect() {}
      },
    );
    const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));
    const root = createRoot(document.createElement("div"));
    act(() => root.render(<FileViewer target={{ entry: entry(name), sessionId: 1 }} onClose={() => {}} />));
    await flush();
    expect(reads.map((r) => r.path)).toEqual([`/${name}`]);
    if (close === "before the end") act(() => root.unmount());
    reads[0].end();
    if (close === "at the end") act(() => root.unmount());
    await flush();
    if (close === "when shown") {
      expect(revoked).toEqual([]);
      act(() => root.unmount());
    }
    expect(made).toHaveLength(count);
    expect(revoked).toEqual(made);
  });
});
