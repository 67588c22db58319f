// What the forwards view shows of a rule, and what its editor saves.
import type { ForwardRule, ForwardStatus, HostEntry, KeyEntry } from "../../api";
import { asksPassphrase, hostTitle } from "../../ui/savedHosts";

/** "127.0.0.1:8080 → 127.0.0.1:80", with "remote " first for a remote rule. */
export function ruleText(r: ForwardRule): string {
  const text = `${r.bindHost}:${r.bindPort} → ${r.targetHost}:${r.targetPort}`;
  return r.kind === "remote" ? `remote ${text}` : text;
}

/** The rule's saved host by its title, or a mark of the host id it names when that host is gone. */
export function hostLabel(hostId: string, hosts: readonly HostEntry[]): string {
  const host = hosts.find((h) => h.id === hostId);
  return host ? hostTitle(host) : `missing host (${hostId.slice(0, 8)}…)`;
}

/** The running map: rule id to bound port, rebuilt whole from each status list. */
export function runningMap(statuses: readonly ForwardStatus[]): Map<string, number> {
  return new Map(statuses.map((s) => [s.ruleId, s.boundPort]));
}

/** The running rules an event carries; entries of another shape are left out. */
export { readForwardStatuses as statusList } from "../../api";

/** A port field read as a number: 0 when it is not one. The back end checks the range. */
export function portNumber(text: string): number {
  const n = Number(text);
  return Number.isNaN(n) ? 0 : n;
}

export interface ForwardFields {
  name: string;
  hostId: string;
  kind: "local" | "remote";
  bindHost: string;
  bindPort: string;
  targetHost: string;
  targetPort: string;
  enabled: boolean;
}

/** The editor's starting values: the rule's own, or those of a new rule on the first saved host. */
export function editorFields(rule: ForwardRule | null, hosts: readonly HostEntry[]): ForwardFields {
  if (rule) {
    return {
      name: rule.name,
      hostId: rule.hostId,
      kind: rule.kind,
      bindHost: rule.bindHost,
      bindPort: String(rule.bindPort),
      targetHost: rule.targetHost,
      targetPort: String(rule.targetPort),
      enabled: rule.enabled,
    };
  }
  return {
    name: "",
    hostId: hosts[0]?.id ?? "",
    kind: "local",
    bindHost: "127.0.0.1",
    bindPort: "8080",
    targetHost: "127.0.0.1",
    targetPort: "80",
    enabled: true,
  };
}

/** The rule a save sends. An empty name becomes "L " or "R " and the addresses as typed. */
export function ruleToSave(f: ForwardFields, editing: ForwardRule | null): ForwardRule {
  const name =
    f.name !== ""
      ? f.name
      : `${f.kind === "local" ? "L" : "R"} ${f.bindHost}:${f.bindPort}→${f.targetHost}:${f.targetPort}`;
  return {
    id: editing?.id ?? "",
    name,
    hostId: f.hostId,
    kind: f.kind,
    bindHost: f.bindHost,
    bindPort: portNumber(f.bindPort),
    targetHost: f.targetHost,
    targetPort: portNumber(f.targetPort),
    enabled: f.enabled,
  };
}

export type RuleAction = "stop" | "ask" | "start";

/** What the rule's one button does: stop a running rule; ask the key's passphrase first, or start. */
export function ruleAction(
  rule: ForwardRule,
  running: ReadonlyMap<string, number>,
  hosts: readonly HostEntry[],
  keys: readonly KeyEntry[],
): RuleAction {
  if (running.has(rule.id)) return "stop";
  const host = hosts.find((h) => h.id === rule.hostId);
  return host && asksPassphrase(host, keys) ? "ask" : "start";
}

/** The host the passphrase prompt names: the saved one, or a stand-in when it has gone meanwhile. */
export function promptHost(rule: ForwardRule, hosts: readonly HostEntry[]): HostEntry {
  return (
    hosts.find((h) => h.id === rule.hostId) ?? {
      id: rule.hostId,
      name: rule.name,
      host: "",
      port: 22,
      username: "",
      auth: { type: "password" },
    }
  );
}

/** The label of the rule's button: "…" while in flight. */
export function buttonLabel(inFlight: boolean, isRunning: boolean): string {
  if (inFlight) return "…";
  return isRunning ? "Stop" : "Start";
}

/** A stopped disabled rule cannot start; a running one can always be stopped. */
export function buttonDisabled(rule: ForwardRule, inFlight: boolean, isRunning: boolean): boolean {
  return inFlight || (!isRunning && !rule.enabled);
}
