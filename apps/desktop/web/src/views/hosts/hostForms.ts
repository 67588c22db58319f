// What the host forms send, from what was typed. Texts go as typed (not trimmed).
import type { ConnectRequest, HostEntry, KeyEntry } from "../../api";

/** The port text as a number; 22 when that is 0 or not a number. */
export function portOf(text: string): number {
  const n = Number(text);
  return Number.isNaN(n) || n === 0 ? 22 : n;
}

export interface AdvancedFields {
  host: string;
  port: string;
  username: string;
  useKey: boolean;
  password: string;
  keyPath: string;
  passphrase: string;
}

export const chooseKeyFileText = "choose a key file";

/** The request of the advanced quick connect, or the form's error when a key file is asked for but none given. */
export function advancedRequest(f: AdvancedFields): { request: ConnectRequest } | { error: string } {
  if (f.useKey && f.keyPath === "") return { error: chooseKeyFileText };
  return {
    request: {
      host: f.host,
      port: portOf(f.port),
      username: f.username,
      password: f.useKey ? null : f.password,
      keyPath: f.useKey ? f.keyPath : null,
      keyPassphrase: f.useKey && f.passphrase !== "" ? f.passphrase : null,
    },
  };
}

export interface EditorFields {
  name: string;
  host: string;
  port: string;
  username: string;
  auth: "password" | "key";
  password: string;
  keyId: string;
  jumpHostId: string;
  connectSnippetId: string;
  reconnectSnippetId: string;
}

/** The editor's fields for a host (or a new one). A stored password is never shown. */
export function editorFields(host: HostEntry | null, keys: readonly KeyEntry[]): EditorFields {
  const keyId = host?.auth.type === "key" ? host.auth.keyId : (keys[0]?.id ?? "");
  return {
    name: host?.name ?? "",
    host: host?.host ?? "",
    port: host ? String(host.port) : "22",
    username: host?.username ?? "",
    auth: host?.auth.type ?? "password",
    password: "",
    keyId,
    jumpHostId: host?.jumpHostId ?? "",
    connectSnippetId: host?.connectSnippetId ?? "",
    reconnectSnippetId: host?.reconnectSnippetId ?? "",
  };
}

const idOrNull = (id: string) => (id === "" ? null : id);

/** What a host save sends: an empty password field keeps the stored one (null). */
export function hostToSave(f: EditorFields, editing: HostEntry | null): { entry: HostEntry; password: string | null } {
  return {
    entry: {
      id: editing?.id ?? "",
      name: f.name === "" ? `${f.username}@${f.host}` : f.name,
      host: f.host,
      port: portOf(f.port),
      username: f.username,
      auth: f.auth === "key" ? { type: "key", keyId: f.keyId } : { type: "password" },
      jumpHostId: idOrNull(f.jumpHostId),
      connectSnippetId: idOrNull(f.connectSnippetId),
      reconnectSnippetId: idOrNull(f.reconnectSnippetId),
    },
    password: f.auth === "password" && f.password !== "" ? f.password : null,
  };
}

/** The jump-host choices: every saved host but the one being edited. */
export function jumpHostChoices(
  hosts: readonly HostEntry[],
  editing: HostEntry | null,
): { id: string; label: string }[] {
  return hosts
    .filter((h) => h.id !== editing?.id)
    .map((h) => ({ id: h.id, label: `jump host: ${h.name === "" ? `${h.username}@${h.host}` : h.name}` }));
}

/** The hosts the find text shows: its trimmed lower-case form found in name, host or user name. */
export function filterHosts(hosts: readonly HostEntry[], find: string): HostEntry[] {
  const q = find.trim().toLowerCase();
  if (q === "") return [...hosts];
  return hosts.filter((h) => [h.name, h.host, h.username].some((v) => v.toLowerCase().includes(q)));
}
