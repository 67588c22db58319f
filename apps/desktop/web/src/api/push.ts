// Push registration of this device.
import type { Invoke } from "./transport/invoke";

export interface PushStatus {
  registered: boolean;
  token: string | null;
}

export function pushCommands(invoke: Invoke) {
  return {
    register: () => invoke<PushStatus>("push_register", {}),
    unregister: () => invoke<null>("push_unregister", {}),
    status: () => invoke<PushStatus>("push_status", {}),
  };
}
