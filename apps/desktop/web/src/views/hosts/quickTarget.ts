// Reads a typed target "[user@]host[:port]". No white space and no colon in
// the host, so IPv6 literals are refused.
import type { ConnectRequest } from "../../api";

export interface QuickTarget {
  host: string;
  port: number;
  username: string;
}

const pattern = /^([^\s@]+@)?[^\s:]+(:\d+)?$/;

export function parseQuickTarget(text: string): QuickTarget | null {
  const t = text.trim();
  if (!pattern.test(t)) return null;
  const at = t.lastIndexOf("@");
  const username = at >= 0 ? t.slice(0, at) : "";
  const address = at >= 0 ? t.slice(at + 1) : t;
  const colon = address.lastIndexOf(":");
  if (colon > 0 && /^\d+$/.test(address.slice(colon + 1))) {
    return { host: address.slice(0, colon), port: Number(address.slice(colon + 1)), username };
  }
  return { host: address, port: 22, username };
}

export const quickTargetHint = "Enter a host as [user@]host[:port] to connect.";

/** The find box connects with an empty password (not null) and no key. */
export function quickConnectRequest(target: QuickTarget): ConnectRequest {
  return {
    host: target.host,
    port: target.port,
    username: target.username,
    password: "",
    keyPath: null,
    keyPassphrase: null,
  };
}

export function adhocTitle(username: string, host: string): string {
  return username === "" ? host : `${username}@${host}`;
}
