// Saved hosts. Their stored passwords never come back to the page: a save
// sends one beside the entry, and an empty one keeps what is stored.
import type { Invoke } from "./transport/invoke";

export type AuthRef = { type: "password" } | { type: "key"; keyId: string };

export interface HostEntry {
  id: string;
  name: string;
  host: string;
  port: number;
  username: string;
  auth: AuthRef;
  jumpHostId?: string | null;
  connectSnippetId?: string | null;
  reconnectSnippetId?: string | null;
}

export function vaultCommands(invoke: Invoke) {
  return {
    listHosts: () => invoke<HostEntry[]>("vault_list_hosts", {}),
    /** An empty `entry.id` saves a new host. */
    saveHost: (entry: HostEntry, password: string | null) => invoke<HostEntry>("vault_save_host", { entry, password }),
    /** True when a host was removed. */
    deleteHost: (id: string) => invoke<boolean>("vault_delete_host", { id }),
  };
}
