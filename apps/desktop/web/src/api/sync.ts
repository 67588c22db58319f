// One synchronisation pass with the account server.
import type { Call } from "./transport/invoke";

export function syncCommands(call: Call) {
  return {
    hosts: () => call("sync_hosts", {}),
  };
}
