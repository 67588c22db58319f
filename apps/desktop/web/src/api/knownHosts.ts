// Host-key trust: the known-hosts list and the answer to a host-key prompt.
import type { Call } from "./transport/invoke";

export function knownHostsCommands(call: Call) {
  return {
    list: () => call("known_hosts_list", {}),
    delete: (host: string) => call("known_hosts_delete", { host }),
    resolveHostKey: (requestId: string, accept: boolean) => call("resolve_host_key", { requestId, accept }),
  };
}
