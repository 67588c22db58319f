// The one-shot Ctrl and Alt latches of the on-screen keys, applied to the
// next chunk of typed input.

const ESC = "\x1b";

/** The character that Ctrl plus the typed character produces. */
export function ctrlChar(ch: string): string {
  if (ch.length !== 1) return ch;
  const code = ch.charCodeAt(0);
  if (code >= 0x61 && code <= 0x7a) return String.fromCharCode(code - 0x60);
  if (code >= 0x41 && code <= 0x5a) return String.fromCharCode(code - 0x40);
  switch (ch) {
    case "@":
    case " ":
      return "\x00";
    case "[":
      return "\x1b";
    case "\\":
      return "\x1c";
    case "]":
      return "\x1d";
    case "^":
      return "\x1e";
    case "-":
    case "_":
    case "/":
      return "\x1f";
    case "?":
      return "\x7f";
    default:
      return ch;
  }
}

export interface Latches {
  ctrl: boolean;
  alt: boolean;
}

/**
 * What to send for a typed chunk, and whether the latches are to be cleared:
 * any set latch is used up by the next chunk, but only a single character is
 * changed by it.
 */
export function applyLatches(chunk: string, latches: Latches): { data: string; clear: boolean } {
  if (!latches.ctrl && !latches.alt) return { data: chunk, clear: false };
  if ([...chunk].length !== 1) return { data: chunk, clear: true };
  if (latches.ctrl) return { data: ctrlChar(chunk), clear: true };
  return { data: ESC + chunk, clear: true };
}
