// Records as the application answers them, for tests: a saved host on
// password login, a stored key, and listing entries.
import type { KeyEntry } from "./keys";
import type { SftpEntry } from "./sftp";
import type { HostEntry } from "./vault";

export const hostEntry = (over: Partial<HostEntry>): HostEntry => ({
  id: "h1",
  name: "Web",
  host: "web.example",
  port: 2200,
  username: "deploy",
  auth: { type: "password" },
  ...over,
});

export const keyEntry = (id: string, hasPassphrase: boolean): KeyEntry => ({
  id,
  name: `key ${id}`,
  keyType: "ssh-ed25519",
  publicKeyOpenssh: "",
  hasPassphrase,
});

/** An entry named `name` in the folder `dir`, without size, time or permissions. */
export const sftpEntry = (name: string, isDir = false, dir = "/d"): SftpEntry => ({
  name,
  path: `${dir}/${name}`,
  isDir,
  isSymlink: false,
  size: null,
  modified: null,
  permissions: null,
});

/** A file named `name` in "/d", empty and from the epoch, unless `over` says otherwise. */
export const listedEntry = (name: string, over: Partial<SftpEntry> = {}): SftpEntry => ({
  name,
  path: `/d/${name}`,
  isDir: false,
  isSymlink: false,
  size: 0,
  modified: 0,
  permissions: null,
  ...over,
});
