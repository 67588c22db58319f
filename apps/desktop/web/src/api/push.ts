// Push registration of this device.
import type { Call } from "./transport/invoke";

export function pushCommands(call: Call) {
  return {
    register: () => call("push_register", {}),
    unregister: () => call("push_unregister", {}),
    status: () => call("push_status", {}),
  };
}
