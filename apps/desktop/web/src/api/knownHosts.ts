// Host-key trust: the known-hosts list and the answer to a host-key prompt.
import type { Invoke } from "./transport/invoke";

/** One row of the known-hosts list; `host` is the line's first field as written. */
export interface KnownHostInfo {
  host: string;
  keyType: string;
  fingerprintSha256: string;
}

/** The payload of the host-key prompt event. */
export interface HostKeyPrompt {
  requestId: string;
  host: string;
  port: number;
  keyType: string;
  fingerprintSha256: string;
  changed: boolean;
}

export function knownHostsCommands(invoke: Invoke) {
  return {
    list: () => invoke<KnownHostInfo[]>("known_hosts_list", {}),
    delete: (host: string) => invoke<null>("known_hosts_delete", { host }),
    resolveHostKey: (requestId: string, accept: boolean) => invoke<null>("resolve_host_key", { requestId, accept }),
  };
}
