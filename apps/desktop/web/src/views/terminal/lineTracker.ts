// Follows what the user types to find command lines for the history. It sees
// input only, so it is a best guess: escape sequences (arrows, mouse reports)
// are skipped, Backspace and Ctrl-C edit the line. Whether a line was shown on
// the screen (not typed at a prompt that hides it) is decided elsewhere, from
// the signals it gives.

/**
 * What one chunk of typed input did to the tracked line, in order:
 * - `start`: a character went onto an empty line;
 * - `abandon`: a started line was emptied (Ctrl-C, erased, or ended blank);
 * - `line`: CR ended a line whose trimmed text is not empty.
 */
export type LineEvent = { kind: "start" } | { kind: "abandon" } | { kind: "line"; trimmed: string; untrimmed: string };

export class LineTracker {
  private line = "";
  private skipping = false;

  /** Feeds one chunk of typed input; returns what it did to the line. */
  feed(chunk: string): LineEvent[] {
    const events: LineEvent[] = [];
    for (const ch of chunk) {
      if (this.skipping) {
        if (/^[A-Za-z~]$/.test(ch)) this.skipping = false;
        continue;
      }
      switch (ch) {
        case "\x1b":
          this.skipping = true;
          break;
        case "\r": {
          const untrimmed = this.line;
          const trimmed = untrimmed.trim();
          this.line = "";
          if (trimmed !== "") events.push({ kind: "line", trimmed, untrimmed });
          else if (untrimmed !== "") events.push({ kind: "abandon" });
          break;
        }
        case "\x7f":
        case "\b":
          if (this.line === "") break;
          this.line = [...this.line].slice(0, -1).join("");
          if (this.line === "") events.push({ kind: "abandon" });
          break;
        case "\x03":
          if (this.line !== "") events.push({ kind: "abandon" });
          this.line = "";
          break;
        default:
          if (ch < " ") break;
          if (this.line === "") events.push({ kind: "start" });
          this.line += ch;
      }
    }
    return events;
  }

  get current(): string {
    return this.line;
  }
}

/** The trimmed lines that a chunk's events completed. */
export function completedLines(events: readonly LineEvent[]): string[] {
  return events.flatMap((e) => (e.kind === "line" ? [e.trimmed] : []));
}
