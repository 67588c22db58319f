// Rules about saved hosts that several views share.
import type { HostEntry, KeyEntry } from "../api";

/** A saved host's title: its name, or user@host without one. */
export function hostTitle(h: HostEntry): string {
  return h.name === "" ? `${h.username}@${h.host}` : h.name;
}

/** Whether logging in as the host first asks for its key's passphrase (not when the key is missing). */
export function asksPassphrase(h: HostEntry, keys: readonly KeyEntry[]): boolean {
  if (h.auth.type !== "key") return false;
  const keyId = h.auth.keyId;
  return keys.find((k) => k.id === keyId)?.hasPassphrase === true;
}
