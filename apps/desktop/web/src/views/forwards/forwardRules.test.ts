import { describe, expect, it } from "vitest";
import type { ForwardRule } from "../../api";
import { hostEntry, keyEntry } from "../../api/testRecords";
import {
  buttonDisabled,
  buttonLabel,
  editorFields,
  hostLabel,
  portNumber,
  promptHost,
  ruleAction,
  ruleText,
  ruleToSave,
  runningMap,
  statusList,
  type ForwardFields,
} from "./forwardRules";

const rule = (over: Partial<ForwardRule>): ForwardRule => ({
  id: "r1",
  name: "web",
  hostId: "h-named",
  kind: "local",
  bindHost: "127.0.0.1",
  bindPort: 8080,
  targetHost: "db.internal",
  targetPort: 5432,
  enabled: true,
  ...over,
});
const hosts = [
  hostEntry({ id: "h-named", name: "Bastion" }),
  hostEntry({ id: "h-unnamed", name: "", host: "build.example", username: "ci" }),
  hostEntry({ id: "h-locked", name: "Locked", auth: { type: "key", keyId: "k-pass" } }),
  hostEntry({ id: "h-plain", name: "Plain", auth: { type: "key", keyId: "k-plain" } }),
];
const keys = [keyEntry("k-pass", true), keyEntry("k-plain", false)];

describe("a forward rule's texts", () => {
  it.each([
    [rule({}), "127.0.0.1:8080 → db.internal:5432"],
    [rule({ kind: "remote", bindHost: "0.0.0.0", bindPort: 0 }), "remote 0.0.0.0:0 → db.internal:5432"],
  ])("%o reads %j", (r, want) => {
    expect(ruleText(r)).toBe(want);
  });

  it.each([
    ["h-named", "Bastion"],
    ["h-unnamed", "ci@build.example"],
    ["3f2a9c1e-77aa-4b1c-9d3e-0123456789ab", "missing host (3f2a9c1e…)"],
    ["abc", "missing host (abc…)"],
  ])("the host label of %j is %j", (hostId, want) => {
    expect(hostLabel(hostId, hosts)).toBe(want);
  });
});

describe("the forward editor", () => {
  it.each([
    ["8080", 8080],
    ["abc", 0],
    ["70000", 70000],
    ["", 0],
    ["0", 0],
  ])("the port field %j is sent as %d", (text, want) => {
    expect(portNumber(text)).toBe(want);
  });

  it("a new rule starts on the first saved host, or on none", () => {
    expect(editorFields(null, hosts)).toEqual({
      name: "",
      hostId: "h-named",
      kind: "local",
      bindHost: "127.0.0.1",
      bindPort: "8080",
      targetHost: "127.0.0.1",
      targetPort: "80",
      enabled: true,
    });
    expect(editorFields(null, []).hostId).toBe("");
  });

  it.each<[string, Partial<ForwardFields>, string]>([
    ["local", {}, "L 127.0.0.1:8080→127.0.0.1:80"],
    ["remote", { kind: "remote", bindPort: "0", targetPort: "3000" }, "R 127.0.0.1:0→127.0.0.1:3000"],
    ["typed ports kept as typed", { bindPort: "abc", targetPort: " 81" }, "L 127.0.0.1:abc→127.0.0.1: 81"],
    ["a typed name", { name: "db tunnel" }, "db tunnel"],
  ])("%s: an empty name becomes its default", (_case, over, want) => {
    expect(ruleToSave({ ...editorFields(null, hosts), ...over }, null).name).toBe(want);
  });

  it("an edit keeps the rule's id and reads the ports as numbers", () => {
    const editing = rule({ id: "r9" });
    const fields = { ...editorFields(editing, hosts), bindPort: "abc", enabled: false };
    expect(ruleToSave(fields, editing)).toEqual({ ...editing, bindPort: 0, enabled: false });
    expect(ruleToSave(editorFields(null, hosts), null).id).toBe("");
  });
});

describe("a rule's button", () => {
  const running = runningMap([{ ruleId: "r-running", boundPort: 40123 }]);
  it.each<[string, ForwardRule, string]>([
    ["running", rule({ id: "r-running", hostId: "h-locked" }), "stop"],
    ["password host", rule({}), "start"],
    ["key without passphrase", rule({ hostId: "h-plain" }), "start"],
    ["key with a passphrase", rule({ hostId: "h-locked" }), "ask"],
    ["missing host", rule({ hostId: "gone" }), "start"],
  ])("%s: %s", (_case, r, want) => {
    expect(ruleAction(r, running, hosts, keys)).toBe(want);
  });

  it.each([
    [true, true, true, "…", true],
    [true, false, false, "Start", false],
    [true, true, false, "Stop", false],
    [false, false, false, "Start", true],
    [false, true, false, "Stop", false],
  ])("enabled %s, running %s, in flight %s: %j, disabled %s", (enabled, isRunning, inFlight, label, disabled) => {
    expect(buttonLabel(inFlight, isRunning)).toBe(label);
    expect(buttonDisabled(rule({ enabled }), inFlight, isRunning)).toBe(disabled);
  });

  it("the prompt names the saved host, or a stand-in once it has gone", () => {
    expect(promptHost(rule({ hostId: "h-locked" }), hosts).name).toBe("Locked");
    expect(promptHost(rule({ hostId: "gone", name: "web" }), hosts)).toEqual({
      id: "gone",
      name: "web",
      host: "",
      port: 22,
      username: "",
      auth: { type: "password" },
    });
  });

  it("the running map is the last list, whole", () => {
    expect([
      ...runningMap([
        { ruleId: "a", boundPort: 1 },
        { ruleId: "b", boundPort: 0 },
      ]),
    ]).toEqual([
      ["a", 1],
      ["b", 0],
    ]);
    expect(runningMap([]).size).toBe(0);
  });

  it.each<[unknown, string[]]>([
    [[{ ruleId: "a", boundPort: 1 }], ["a"]],
    [null, []],
    [{ ruleId: "a", boundPort: 1 }, []],
    [[{ ruleId: "a" }, { ruleId: 2, boundPort: 1 }, null, { ruleId: "b", boundPort: 0 }], ["b"]],
  ])("the event %j lists %o", (payload, want) => {
    expect(statusList(payload).map((s) => s.ruleId)).toEqual(want);
  });
});
