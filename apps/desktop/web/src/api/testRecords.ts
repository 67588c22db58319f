// Records as the application answers them, for tests: a saved host on
// password login, and a stored key.
import type { KeyEntry } from "./keys";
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
