import { describe, expect, it } from "vitest";
import { hostEntry } from "../../api/testRecords";
import { deployNotice, exportFileName, generateArgs, publicKeyCell, rsaBitsOf, type KeyForm } from "./keyRules";

describe("keychain", () => {
  it.each([
    ["my key (old)", "my_key_old_"],
    ["a/b:c", "a_b_c"],
    ["ok-name.v2", "ok-name.v2"],
    ["", ""],
    ["ключ", "_"],
    ["../../etc", ".._.._etc"],
  ])("the export of %j is offered as %j", (name, want) => {
    expect(exportFileName(name)).toBe(want);
  });

  const line = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHhzI4dlBvmG8pu5aWeC7XWf9PVZ user@box";
  it.each([
    ["ssh-rsa AAAA", "ssh-rsa AAAA…"],
    [line.slice(0, 48), `${line.slice(0, 48)}…`],
    [line, "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHhzI4dlBvmG…"],
  ])("the public-key cell of %j is %j", (key, want) => {
    expect(publicKeyCell(key)).toBe(want);
  });

  it.each([
    ["", 3072],
    ["0", 3072],
    ["abc", 3072],
    ["4096", 4096],
    [" 2048", 2048],
    ["512", 512],
    ["20000", 20000],
  ])("the bits field %j asks for %d bits", (bits, want) => {
    expect(rsaBitsOf(bits)).toBe(want);
  });

  const form = (over: Partial<KeyForm>): KeyForm => ({
    mode: "generate",
    name: "k",
    path: "",
    kind: "ed25519",
    bits: "4096",
    passphrase: "",
    ...over,
  });
  it.each<[Partial<KeyForm>, ReturnType<typeof generateArgs>]>([
    [{}, ["k", "ed25519", null, null]],
    [{ kind: "rsa" }, ["k", "rsa", 4096, null]],
    [{ kind: "rsa", bits: "", passphrase: " pw " }, ["k", "rsa", 3072, " pw "]],
  ])("generating %o sends %o", (over, want) => {
    expect(generateArgs(form(over))).toEqual(want);
  });

  it.each([
    ["rig", 'Public key "deploy-me" installed on rig.'],
    ["", 'Public key "deploy-me" installed on 10.0.0.7.'],
  ])("installed on a host named %j", (name, want) => {
    expect(deployNotice("deploy-me", hostEntry({ name, host: "10.0.0.7" }))).toBe(want);
  });
});
