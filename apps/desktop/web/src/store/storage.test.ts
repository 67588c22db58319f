import { afterEach, describe, expect, it, vi } from "vitest";
import { readStored, writeStored } from "./storage";
import { readSettings } from "./settings";

afterEach(() => vi.unstubAllGlobals());

describe("local storage access", () => {
  it.each([
    ["no storage at all", undefined],
    [
      "a storage whose calls throw",
      {
        getItem: () => {
          throw new Error("SecurityError");
        },
        setItem: () => {
          throw new Error("QuotaExceededError");
        },
      },
    ],
  ])("%s: reads give null and writes are dropped", (_name, storage) => {
    vi.stubGlobal("localStorage", storage);
    expect(readStored("corvane.theme")).toBeNull();
    expect(() => writeStored("corvane.theme", "dracula")).not.toThrow();
    expect(readSettings(readStored)).toEqual(readSettings(() => null));
  });
});
