// Port-forward rules and running them, each on a connection of its own.
import type { ForwardRule } from "./transport/bridgeTypes";
import type { Call } from "./transport/invoke";

export function forwardCommands(call: Call) {
  return {
    list: () => call("forward_list", {}),
    /** An empty `rule.id` saves a new rule. */
    save: (rule: ForwardRule) => call("forward_save", { rule }),
    start: (id: string, keyPassphrase: string | null) => call("forward_start", { id, keyPassphrase }),
    stop: (id: string) => call("forward_stop", { id }),
    status: () => call("forward_status", {}),
    delete: (id: string) => call("forward_delete", { id }),
  };
}
