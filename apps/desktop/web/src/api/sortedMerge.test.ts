import { describe, expect, it } from "vitest";
import { folderThenName } from "./nameOrder";
import { firstSorted, mergeSorted } from "./sortedMerge";

interface Row {
  name: string;
  isDir: boolean;
  /** Which share and place it came from, to tell equal names apart. */
  from: string;
}

const dir = "/";

/** Shares written as names ("x/" a folder), each sorted as a worker sorts its own. */
function shares(spec: string[][]): Row[][] {
  return spec.map((names, s) =>
    names
      .map((n, i) => ({ name: n.endsWith(dir) ? n.slice(0, -1) : n, isDir: n.endsWith(dir), from: `${s}.${i}` }))
      .sort(folderThenName),
  );
}

/** What the lead did before: the shares concatenated and sorted again. */
const resorted = (lists: Row[][]) => lists.flat().sort(folderThenName);

describe("mergeSorted", () => {
  it.each<[string, string[][]]>([
    ["no shares", []],
    ["every share empty", [[], [], [], []]],
    ["the first share empty", [[], ["b", "a"], ["c"]]],
    ["empty shares between", [["b"], [], ["a"], []]],
    ["one share", [["c", "a", "b"]]],
    [
      "three shares",
      [
        ["m", "a"],
        ["z", "b"],
        ["c", "y"],
      ],
    ],
    ["equal names in every share keep the shares' order", [["a", "a"], ["a"], ["a", "b"], ["a"]]],
    ["equal names within and across shares", [["x", "x", "y"], ["y", "x"], ["x"]]],
    [
      "case",
      [
        ["B", "a"],
        ["b", "A"],
        ["á", "Á"],
      ],
    ],
    [
      "numbers",
      [
        ["file10", "file9"],
        ["file2", "file1"],
        ["10", "9", "010"],
      ],
    ],
    [
      "non-ASCII",
      [
        ["é", "z"],
        ["e", "ä", "中文"],
        ["😀", "Ω", "a"],
        ["ß", "ss"],
      ],
    ],
    ["names the collation holds equal", [["a\u0301"], ["á"], ["a\u0301", "á"]]],
    [
      "folders first",
      [
        ["b", "a/"],
        ["a", "b/"],
        ["c/", "c"],
      ],
    ],
    [
      "dot-files and punctuation",
      [
        [".b", "_a", "-c"],
        [".a", "a.b", "a-b"],
        ["#", " "],
      ],
    ],
    ["one share far longer", [Array.from({ length: 300 }, (_, i) => `n${(i * 37) % 101}`), ["n5"], ["n50", "n7"]]],
  ])("%s: the same rows in the same order as sorting the whole again, and the first of them alone", (_, spec) => {
    const lists = shares(spec);
    const merged = mergeSorted(lists, folderThenName);
    const whole = resorted(lists).map((r) => r.from);
    expect(merged.map((r) => r.from)).toEqual(whole);
    for (const n of [0, 1, 3, whole.length, whole.length + 1])
      expect(firstSorted(lists, n, folderThenName).map((r) => r.from)).toEqual(whole.slice(0, n));
  });

  it("orders by the worker's compare, place in the answer breaking ties, as the sort did", () => {
    type Placed = Row & { at: number };
    const placed = (a: Placed, b: Placed) => folderThenName(a, b) || a.at - b.at;
    // Shares dealt round the workers as the page does: a worker's later share has later places.
    const names = ["b", "a", "B", "a", "é", "e", "a/", "10", "9", "a"];
    const lists: Placed[][] = [[], [], []];
    names.forEach((name, i) =>
      lists[i % 3].push({ name: name.replace(dir, ""), isDir: name.endsWith(dir), from: String(i), at: i }),
    );
    for (const l of lists) l.sort(placed);
    // The shares reach the lead in any order.
    const arrived = [lists[2], lists[0], lists[1]];
    expect(mergeSorted(arrived, placed)).toEqual(arrived.flat().sort(placed));
  });

  it("hands back a list of its own, not one of the shares", () => {
    const only = shares([["b", "a"]]);
    const merged = mergeSorted([[], only[0]], folderThenName);
    expect(merged).not.toBe(only[0]);
    merged.pop();
    expect(only[0]).toHaveLength(2);
  });
});
