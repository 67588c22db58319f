import { describe, expect, it } from "vitest";
import type { SessionStatus, SessionTab } from "../../store/types";
import { runBytes, runTarget, runTitle } from "./snippetRules";

const tab = (id: number, status: SessionStatus): SessionTab => ({
  id,
  title: `tab ${id}`,
  status,
  reconnect: { kind: "host", hostId: "h" },
});

describe("running a snippet", () => {
  it.each<[string, SessionTab[], number | null, number | null]>([
    ["no active id", [tab(1, "connected")], null, null],
    ["the active tab connecting", [tab(1, "connecting")], 1, null],
    ["the active tab closed", [tab(1, "closed")], 1, null],
    ["the active tab failed", [tab(1, "error")], 1, null],
    ["the active tab connected", [tab(1, "closed"), tab(2, "connected")], 2, 2],
    ["a connected tab that is not active", [tab(1, "connected"), tab(2, "closed")], 2, null],
    ["an active id without a tab", [tab(1, "connected")], 7, null],
  ])("%s: runs in %s", (_case, sessions, activeId, want) => {
    const target = runTarget(sessions, activeId);
    expect(target?.id ?? null).toBe(want);
    expect(runTitle(target)).toBe(
      want === null ? "No connected session — open a terminal first" : `Run in tab ${want}`,
    );
  });

  it.each([
    ["ls", [0x6c, 0x73, 0x0a]],
    ["a\nb", [0x61, 0x0a, 0x62, 0x0a]],
    ["é", [0xc3, 0xa9, 0x0a]],
    ["", [0x0a]],
  ])("%j is sent as %o", (command, want) => {
    expect(runBytes(command)).toEqual(want);
  });
});
