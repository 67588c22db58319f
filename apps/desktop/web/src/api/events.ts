// The events of the application, one typed subscription each, named and typed as
// the event list (events.json beside commands.json) gives them. Nothing outside
// this folder names an event; a payload of another shape never reaches a handler.
import type { EventHandler, Unlisten } from "./transport/bridge";
import type { Events, ForwardStatus, HostKeyPrompt, TransferProgress } from "./transport/bridgeTypes";

export type Listen = (name: string, handler: EventHandler) => Promise<Unlisten>;

/** The payload as sent, or null for anything of another shape. */
export function readProgress(payload: unknown): TransferProgress | null {
  if (payload === null || typeof payload !== "object") return null;
  const { direction, transferred, total, done, error } = payload as Record<string, unknown>;
  if (typeof direction !== "string" || typeof transferred !== "number" || typeof total !== "number") return null;
  if (typeof done !== "boolean" || (error !== null && typeof error !== "string")) return null;
  return { direction, transferred, total, done, error };
}

/** The running rules of a status payload; anything else in it is left out. */
export function readForwardStatuses(payload: unknown): ForwardStatus[] {
  if (!Array.isArray(payload)) return [];
  return payload.filter(
    (s): s is ForwardStatus =>
      typeof s === "object" &&
      s !== null &&
      typeof (s as Partial<ForwardStatus>).ruleId === "string" &&
      typeof (s as Partial<ForwardStatus>).boundPort === "number",
  );
}

function isPrompt(value: unknown): value is HostKeyPrompt {
  return value !== null && typeof value === "object" && typeof (value as HostKeyPrompt).requestId === "string";
}

export function eventSubscriptions(listen: Listen) {
  return {
    /** Terminal output; the bytes count as processed once the handler's result settles. */
    sshData: (sessionId: number, handler: (bytes: Uint8Array) => unknown) =>
      listen(`ssh-data:${sessionId}`, (e) => (e.payload instanceof Uint8Array ? handler(e.payload) : undefined)),
    /** "eof", "closed", "exit:N" or "error:TEXT". */
    sshEvent: (sessionId: number, handler: (event: string) => void) =>
      listen(`ssh-event:${sessionId}`, (e) => {
        if (typeof e.payload === "string") handler(e.payload);
      }),
    sftpProgress: (sessionId: number, handler: (progress: Events["sftp-progress:{sessionId}"]) => void) =>
      listen(`sftp-progress:${sessionId}`, (e) => {
        const p = readProgress(e.payload);
        if (p) handler(p);
      }),
    hostKeyPrompt: (handler: (prompt: Events["host-key-prompt"]) => void) =>
      listen("host-key-prompt", (e) => {
        if (isPrompt(e.payload)) handler(e.payload);
      }),
    forwardStatus: (handler: (running: Events["forward-status"]) => void) =>
      listen("forward-status", (e) => handler(readForwardStatuses(e.payload))),
    syncPulled: (handler: () => void) => listen("sync-pulled", () => handler()),
    pushReceived: (handler: () => void) => listen("push://received", () => handler()),
    pushOpened: (handler: (opened: Events["push://opened"]) => void) =>
      listen("push://opened", (e) => handler(e.payload ?? {})),
  };
}

export type PageEvents = ReturnType<typeof eventSubscriptions>;
