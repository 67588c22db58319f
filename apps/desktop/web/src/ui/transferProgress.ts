// What the views make of a session's transfer progress events.
import type { TransferProgress } from "../api";

export type { TransferProgress } from "../api";

/** The final event of a failed transfer gives its line; every other event none. */
export function failureOf(progress: TransferProgress): string | null {
  return progress.done && progress.error !== null ? `transfer failed: ${progress.error}` : null;
}
