// The payload of a session's "sftp-progress:" events. Transfers on one session
// share the event name; nothing in the payload tells them apart.

export interface TransferProgress {
  direction: string;
  transferred: number;
  total: number;
  done: boolean;
  error: string | null;
}

export function progressEventName(sessionId: number): string {
  return `sftp-progress:${sessionId}`;
}

/** The payload as sent, or null for anything of another shape. */
export function readProgress(payload: unknown): TransferProgress | null {
  if (payload === null || typeof payload !== "object") return null;
  const { direction, transferred, total, done, error } = payload as Record<string, unknown>;
  if (typeof direction !== "string" || typeof transferred !== "number" || typeof total !== "number") return null;
  if (typeof done !== "boolean" || (error !== null && typeof error !== "string")) return null;
  return { direction, transferred, total, done, error };
}

/** The final event of a failed transfer gives its line; every other event none. */
export function failureOf(progress: TransferProgress): string | null {
  return progress.done && progress.error !== null ? `transfer failed: ${progress.error}` : null;
}
