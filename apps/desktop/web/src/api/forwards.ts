// Port-forward rules and running them, each on a connection of its own.
import type { Invoke } from "./transport/invoke";

export interface ForwardRule {
  id: string;
  name: string;
  hostId: string;
  kind: "local" | "remote";
  bindHost: string;
  bindPort: number;
  targetHost: string;
  targetPort: number;
  enabled: boolean;
}

/** A running rule, in answers and in the status event. */
export interface ForwardStatus {
  ruleId: string;
  boundPort: number;
}

export function forwardCommands(invoke: Invoke) {
  return {
    list: () => invoke<ForwardRule[]>("forward_list", {}),
    /** An empty `rule.id` saves a new rule. */
    save: (rule: ForwardRule) => invoke<ForwardRule>("forward_save", { rule }),
    start: (id: string, keyPassphrase: string | null) => invoke<ForwardStatus>("forward_start", { id, keyPassphrase }),
    stop: (id: string) => invoke<null>("forward_stop", { id }),
    status: () => invoke<ForwardStatus[]>("forward_status", {}),
    delete: (id: string) => invoke<boolean>("forward_delete", { id }),
  };
}
