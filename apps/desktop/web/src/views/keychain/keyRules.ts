// What the keychain shows and sends, from the stored keys and what was typed.
import type { HostEntry } from "../../api";

export const defaultRsaBits = 3072;
const publicKeyShown = 48;

/** The suggested file name of a key's export: each run of other characters than [A-Za-z0-9_.-] becomes one "_". */
export function exportFileName(keyName: string): string {
  return keyName.replace(/[^A-Za-z0-9_.-]+/g, "_");
}

/** The table's public-key cell: its first 48 characters and "…", also when shorter. */
export function publicKeyCell(publicKeyOpenssh: string): string {
  return `${publicKeyOpenssh.slice(0, publicKeyShown)}…`;
}

/** The RSA size from the bits field: the text as a number, 3072 when that is 0 or not a number. */
export function rsaBitsOf(bitsText: string): number {
  const n = Number(bitsText);
  return Number.isNaN(n) || n === 0 ? defaultRsaBits : n;
}

/** An empty passphrase field sends none. */
export function passphraseOrNull(text: string): string | null {
  return text === "" ? null : text;
}

export interface KeyForm {
  mode: "import" | "generate";
  name: string;
  path: string;
  kind: "ed25519" | "rsa";
  bits: string;
  passphrase: string;
}

/** The arguments of keys_generate for the form. */
export function generateArgs(f: KeyForm): [string, string, number | null, string | null] {
  return [f.name, f.kind, f.kind === "rsa" ? rsaBitsOf(f.bits) : null, passphraseOrNull(f.passphrase)];
}

export function exportNotice(keyName: string): string {
  return `Private key "${keyName}" exported.`;
}

/** The notice of a key installed on a host, named by its name or, without one, its address. */
export function deployNotice(keyName: string, host: HostEntry): string {
  return `Public key "${keyName}" installed on ${host.name === "" ? host.host : host.name}.`;
}
