import { describe, expect, it } from "vitest";
import type { HostEntry } from "../api";
import { hostEntry as host, keyEntry as key } from "../api/testRecords";
import { asksPassphrase, hostTitle } from "./savedHosts";

describe("saved hosts", () => {
  it.each([
    [host({ name: "Production DB" }), "Production DB"],
    [host({ name: "", host: "Build.Example", username: "ci" }), "ci@Build.Example"],
  ])("the title of %o is %j", (h, want) => {
    expect(hostTitle(h)).toBe(want);
  });

  it.each<[string, HostEntry, boolean]>([
    ["a password host", host({}), false],
    ["a key without passphrase", host({ auth: { type: "key", keyId: "k1" } }), false],
    ["a key with a passphrase", host({ auth: { type: "key", keyId: "k2" } }), true],
    ["a key missing from the store", host({ auth: { type: "key", keyId: "zz" } }), false],
  ])("%s asks for a passphrase: %s", (_name, h, want) => {
    expect(asksPassphrase(h, [key("k1", false), key("k2", true)])).toBe(want);
  });
});
