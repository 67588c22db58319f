import { describe, expect, it } from "vitest";
import { adhocTitle, parseQuickTarget } from "./quickTarget";

describe("parseQuickTarget", () => {
  it.each([
    ["alice@127.0.0.1:2222", { username: "alice", host: "127.0.0.1", port: 2222 }],
    ["example.org", { username: "", host: "example.org", port: 22 }],
    ["  bob@Example.org  ", { username: "bob", host: "Example.org", port: 22 }],
    ["a@b@host:2200", { username: "a@b", host: "host", port: 2200 }],
    ["@host", { username: "", host: "host", port: 22 }],
    ["user@", { username: "user", host: "", port: 22 }],
    ["host:99999", { username: "", host: "host", port: 99999 }],
    ["host:022", { username: "", host: "host", port: 22 }],
  ])("%j gives a target", (text, want) => {
    expect(parseQuickTarget(text)).toEqual(want);
  });

  it.each([["host:"], ["user@host:"], ["my host"], ["user@host:22x"], ["[::1]:22"], ["::1"], [""], ["   "]])(
    "%j is refused",
    (text) => {
      expect(parseQuickTarget(text)).toBeNull();
    },
  );

  it.each([
    ["", "h", "h"],
    ["u", "h", "u@h"],
  ])("title of user %j at %j is %j", (user, host, want) => {
    expect(adhocTitle(user, host)).toBe(want);
  });
});
