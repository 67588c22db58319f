// Saved hosts. Their stored passwords never come back to the page: a save
// sends one beside the entry, and an empty one keeps what is stored.
import type { HostEntry } from "./transport/bridgeTypes";
import type { Call } from "./transport/invoke";

export function vaultCommands(call: Call) {
  return {
    listHosts: () => call("vault_list_hosts", {}),
    /** An empty `entry.id` saves a new host. */
    saveHost: (entry: HostEntry, password: string | null) => call("vault_save_host", { entry, password }),
    /** True when a host was removed. */
    deleteHost: (id: string) => call("vault_delete_host", { id }),
  };
}
