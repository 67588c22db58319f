// Where a snippet runs, and what is sent.
import { utf8Bytes } from "../../api";
import type { SessionTab } from "../../store/types";

export const noTargetTitle = "No connected session — open a terminal first";

/** The active tab when it is connected; nothing runs anywhere else. */
export function runTarget(sessions: readonly SessionTab[], activeId: number | null): SessionTab | null {
  const tab = sessions.find((t) => t.id === activeId);
  return tab?.status === "connected" ? tab : null;
}

export function runTitle(target: SessionTab | null): string {
  return target ? `Run in ${target.title}` : noTargetTitle;
}

/** The command as stored, ended by a line feed, as UTF-8. */
export function runBytes(command: string): number[] {
  return utf8Bytes(`${command}\n`);
}
