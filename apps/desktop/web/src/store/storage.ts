// Everything the page remembers lives in local storage under "corvane." keys.
// Storage may be missing or throw (private modes, quota, a broken profile):
// a read that throws counts as absent and a write that throws is dropped.

export function readStored(key: string): string | null {
  try {
    return globalThis.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    globalThis.localStorage.setItem(key, value);
  } catch {
    // The page keeps working with its in-memory state.
  }
}

/** Parses stored JSON; null when absent or unparsable. */
export function parseStoredJson(text: string | null): unknown {
  if (text === null) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}
