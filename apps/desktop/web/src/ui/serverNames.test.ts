import { describe, expect, it } from "vitest";
import tableText from "../../../../../corvane-core/tests/data/plain_names.json?raw";
import { refusedServerName } from "./serverNames";

// The back end's tree download runs the same table.
const table = JSON.parse(tableText) as { name: string; plain: boolean }[];

describe("names a server lists", () => {
  it.each(table.map((c) => [c.name, c.plain] as const))("%j is plain: %s", (name, plain) => {
    expect(refusedServerName(name) === null).toBe(plain);
  });

  it.each([
    ["", 'refused file name from server: ""'],
    ["..", 'refused file name from server: ".."'],
    ["a\\b", 'refused file name from server: "a\\\\b"'],
    ["a\u0000b", 'refused file name from server: "a\\u0000b"'],
  ])("%j is refused with its name as a JSON string", (name, text) => {
    expect(refusedServerName(name)).toBe(text);
  });
});
