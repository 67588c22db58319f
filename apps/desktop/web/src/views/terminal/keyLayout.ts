// Which on-screen keys the bar and the cluster show, in their order.
import type { KbdCustomKey } from "../../store/settings";
import { enabledKeys, keyGroups } from "../../ui/onScreenKeys";

export type KeyItem =
  | { kind: "ctrl" }
  | { kind: "alt" }
  | { kind: "send"; id: string; label: string; seq: string }
  | { kind: "reset" }
  | { kind: "dismiss" };

/**
 * The bar's groups, empty ones left out: the latches, the enabled keys of
 * each group in table order, the custom keys, then Reset and dismiss.
 */
export function barGroups(kbdKeys: readonly string[], custom: readonly KbdCustomKey[]): KeyItem[][] {
  const enabled = enabledKeys(kbdKeys);
  const send = (k: { id: string; label: string; seq: string }): KeyItem => ({
    kind: "send",
    id: k.id,
    label: k.label,
    seq: k.seq,
  });
  const groups: KeyItem[][] = [
    [{ kind: "ctrl" }, { kind: "alt" }],
    ...keyGroups.map(({ group }) => enabled.filter((k) => k.group === group).map(send)),
    custom.map(send),
    [{ kind: "reset" }, { kind: "dismiss" }],
  ];
  return groups.filter((g) => g.length > 0);
}

/** The cluster's keys: the same, without group breaks. */
export function clusterKeys(kbdKeys: readonly string[], custom: readonly KbdCustomKey[]): KeyItem[] {
  return barGroups(kbdKeys, custom).flat();
}
