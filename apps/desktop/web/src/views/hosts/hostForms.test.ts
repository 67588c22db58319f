import { describe, expect, it } from "vitest";
import type { HostEntry, KeyEntry } from "../../api";
import { hostEntry as host, keyEntry as key } from "../../api/testRecords";
import {
  advancedRequest,
  editorFields,
  filterHosts,
  hostToSave,
  jumpHostChoices,
  portOf,
  type AdvancedFields,
} from "./hostForms";

describe("port fields", () => {
  it.each([
    ["", 22],
    ["0", 22],
    ["abc", 22],
    ["2222", 2222],
    ["70000", 70000],
    [" 23 ", 23],
  ])("%j sends %d", (text, want) => {
    expect(portOf(text)).toBe(want);
  });
});

describe("advanced quick connect", () => {
  const fields = (over: Partial<AdvancedFields>): AdvancedFields => ({
    host: "10.1.1.1",
    port: "22",
    username: "root",
    useKey: false,
    password: "",
    keyPath: "",
    passphrase: "",
    ...over,
  });

  it.each<[string, Partial<AdvancedFields>, object]>([
    ["a typed password", { password: "pw" }, { password: "pw", keyPath: null, keyPassphrase: null }],
    ["an empty password stays empty text", {}, { password: "", keyPath: null, keyPassphrase: null }],
    [
      "a key with an empty passphrase sends null",
      { useKey: true, keyPath: "/k", password: "ignored" },
      { password: null, keyPath: "/k", keyPassphrase: null },
    ],
    [
      "a key with a passphrase",
      { useKey: true, keyPath: "/k", passphrase: "pp" },
      { password: null, keyPath: "/k", keyPassphrase: "pp" },
    ],
    ["untrimmed texts", { host: " h ", username: " u " }, { host: " h ", username: " u " }],
    ["a bad port", { port: "x" }, { port: 22 }],
  ])("%s", (_name, over, want) => {
    const made = advancedRequest(fields(over));
    expect("request" in made && made.request).toMatchObject(want);
  });

  it("a key file switched on with an empty path asks for one", () => {
    expect(advancedRequest(fields({ useKey: true }))).toEqual({ error: "choose a key file" });
  });
});

describe("host editor", () => {
  const keys = [key("k1", false), key("k2", true)];

  it.each<[string, HostEntry | null, KeyEntry[], object]>([
    ["a new host", null, keys, { name: "", port: "22", auth: "password", keyId: "k1", jumpHostId: "", password: "" }],
    ["a new host without keys", null, [], { keyId: "" }],
    [
      "a key host",
      host({ auth: { type: "key", keyId: "k2" }, jumpHostId: "j" }),
      keys,
      { auth: "key", keyId: "k2", port: "2200", jumpHostId: "j" },
    ],
    [
      "a password host never shows its password",
      host({ connectSnippetId: "s" }),
      keys,
      { password: "", connectSnippetId: "s", reconnectSnippetId: "" },
    ],
  ])("fields of %s", (_name, h, k, want) => {
    expect(editorFields(h, k)).toMatchObject(want);
  });

  it("an edit that leaves the password empty keeps the stored one", () => {
    const editing = host({});
    const f = editorFields(editing, keys);
    expect(hostToSave(f, editing)).toEqual({
      entry: {
        id: "h1",
        name: "Web",
        host: "web.example",
        port: 2200,
        username: "deploy",
        auth: { type: "password" },
        jumpHostId: null,
        connectSnippetId: null,
        reconnectSnippetId: null,
      },
      password: null,
    });
    expect(hostToSave({ ...f, password: "new" }, editing).password).toBe("new");
  });

  it("a new key host with an empty name is named user@host and sends no password", () => {
    const f = {
      ...editorFields(null, keys),
      host: "db",
      username: "ann",
      auth: "key" as const,
      password: "typed",
      jumpHostId: "j1",
    };
    const { entry, password } = hostToSave(f, null);
    expect(entry).toMatchObject({ id: "", name: "ann@db", auth: { type: "key", keyId: "k1" }, jumpHostId: "j1" });
    expect(password).toBeNull();
  });

  it("the jump-host choices never offer the host being edited", () => {
    const all = [
      host({}),
      host({ id: "h2", name: "", username: "u", host: "bastion" }),
      host({ id: "h3", name: "Jump" }),
    ];
    expect(jumpHostChoices(all, all[0])).toEqual([
      { id: "h2", label: "jump host: u@bastion" },
      { id: "h3", label: "jump host: Jump" },
    ]);
    expect(jumpHostChoices(all, null)).toHaveLength(3);
  });
});

describe("host list", () => {
  const hosts = [
    host({ id: "a", name: "Production DB", host: "10.0.0.1", username: "postgres" }),
    host({ id: "b", name: "", host: "Build.Example", username: "ci" }),
    host({ id: "c", name: "Laptop", host: "192.168.1.9", username: "ME" }),
  ];

  it.each([
    ["", ["a", "b", "c"]],
    ["   ", ["a", "b", "c"]],
    ["  PROD  ", ["a"]],
    ["example", ["b"]],
    ["me", ["c"]],
    ["10.0", ["a"]],
    ["o", ["a", "c"]],
    ["nothing", []],
  ])("find %j shows %o in store order", (find, want) => {
    expect(filterHosts(hosts, find).map((h) => h.id)).toEqual(want);
  });
});
