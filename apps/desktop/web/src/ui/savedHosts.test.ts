import { describe, expect, it } from "vitest";
import type { HostEntry, KeyEntry } from "../api";
import { asksPassphrase, hostTitle } from "./savedHosts";

const host = (over: Partial<HostEntry>): HostEntry => ({
  id: "h1",
  name: "Web",
  host: "web.example",
  port: 2200,
  username: "deploy",
  auth: { type: "password" },
  ...over,
});
const key = (id: string, hasPassphrase: boolean): KeyEntry => ({
  id,
  name: `key ${id}`,
  keyType: "ssh-ed25519",
  publicKeyOpenssh: "",
  hasPassphrase,
});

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
