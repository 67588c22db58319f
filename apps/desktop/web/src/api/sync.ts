// One synchronisation pass with the account server.
import type { Invoke } from "./transport/invoke";

export interface SyncResult {
  action: "upToDate" | "pulled" | "pushed";
  hostCount: number;
  syncedAt: string;
}

export function syncCommands(invoke: Invoke) {
  return {
    hosts: () => invoke<SyncResult>("sync_hosts", {}),
  };
}
