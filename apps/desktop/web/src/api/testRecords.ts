// Records as the application answers them, for tests: a saved host on
// password login, a stored key, listing entries, and listings in the
// pieces the back end writes (transport/testListings.ts).
import type { HostEntry, KeyEntry } from "./transport/bridgeTypes";

export { listedEntry, listingAnswer, listingOf, pieceBytes, sftpEntry } from "./transport/testListings";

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
