import { describe, expect, it } from "vitest";
import type { Placed } from "./answerStream";
import { packShare, shareBuffers, unpackShare } from "./packedShare";

const placed = (name: string, at: number, isDir = false): Placed => ({
  name,
  isDir,
  text: JSON.stringify({ name, path: `/srv/${name}`, isDir }),
  at,
});

describe("a sorted share as buffers", () => {
  it.each<[string, Placed[]]>([
    ["no items", []],
    ["one item", [placed("a", 0)]],
    [
      "folders and files, places far apart",
      [placed("z", 2 ** 26 * 40 + 3, true), placed("a", 7), placed("b", 2 ** 33)],
    ],
    ["empty names and texts beside others", [{ name: "", isDir: false, text: "", at: 1 }, placed("x", 2)]],
    [
      "names beyond ASCII, escapes and the basic plane",
      ["é", "日本語", "😀x", '"}],{', "tab\there", "\u0000"].map((n, i) => placed(n, i)),
    ],
    // A name that is not UTF-8 on the server comes with a lone surrogate per byte.
    ["names holding lone surrogates", ["a\udcff", "\udc80b\udcfe", "\ud800"].map((n, i) => placed(n, i))],
  ])("%s: comes back as it went", (_, list) => {
    const packed = structuredClone(packShare(list));
    expect(unpackShare(packed)).toStrictEqual(list);
  });

  it("hands over every buffer it holds", () => {
    const packed = packShare([placed("a", 0), placed("b", 1)]);
    const buffers = shareBuffers(packed);
    expect(new Set(buffers).size).toBe(6);
    const moved = structuredClone(packed, { transfer: buffers });
    expect(unpackShare(moved)).toStrictEqual([placed("a", 0), placed("b", 1)]);
  });

  const list = [placed("a", 0), placed("bc", 1)];
  it.each<[string, (p: ReturnType<typeof packShare>) => void]>([
    ["a column shorter than the others", (p) => (p.isDir = new Uint8Array(1))],
    ["a text ending past the texts", (p) => (p.textEnd[1] += 1)],
    ["a name ending before the one before it", (p) => (p.nameEnd[0] = 4)],
    ["names cut short", (p) => (p.names = p.names.slice(0, 2))],
  ])("%s: refused, not read", (_, spoil) => {
    const packed = packShare(list);
    spoil(packed);
    expect(() => unpackShare(packed)).toThrow("a listing's share came malformed");
  });
});
