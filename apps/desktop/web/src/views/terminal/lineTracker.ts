// Follows what the user types to record command lines into the history. It
// sees input only, so it is a best guess: escape sequences (arrows, mouse
// reports) are skipped, Backspace and Ctrl-C edit the line.

export class LineTracker {
  private line = "";
  private skipping = false;

  /** Feeds one chunk of typed input; returns the lines completed by it. */
  feed(chunk: string): string[] {
    const done: string[] = [];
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
          const trimmed = this.line.trim();
          this.line = "";
          if (trimmed !== "") done.push(trimmed);
          break;
        }
        case "\x7f":
        case "\b":
          this.line = [...this.line].slice(0, -1).join("");
          break;
        case "\x03":
          this.line = "";
          break;
        default:
          if (ch >= " ") this.line += ch;
      }
    }
    return done;
  }

  get current(): string {
    return this.line;
  }
}
