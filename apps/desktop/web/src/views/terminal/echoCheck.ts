// The command history keeps only lines that the screen showed as typed. The
// line tracker sees typed input alone and cannot tell a password typed at a
// prompt that does not echo from a command; the screen can. A line is
// recorded when the text at the place where it started begins with what was
// typed, at its CR or in the output that follows within a second.
import type { LineEvent } from "./lineTracker";

export const echoWaitMs = 1000;

/** What the check reads of the widget's buffer. */
export interface ScreenRows {
  /** The row's text from a column on, untrimmed (empty cells as spaces); undefined past the buffer. */
  text(row: number, fromCol: number): string | undefined;
  /** Whether the row continues the one above it (a soft wrap). */
  wrapped(row: number): boolean;
}

/** A buffer row that follows the text as it scrolls; xterm.js's marker. */
export interface RowMark {
  readonly line: number;
  readonly isDisposed: boolean;
  dispose(): void;
}

/**
 * Where a typed line started: its row, the cursor's column then, and the
 * screen it is on (the normal one or a full-screen program's, which a
 * program started by the line may have switched to by the time it is read).
 */
export interface LineStart {
  mark: RowMark;
  col: number;
  screen: ScreenRows;
}

/**
 * Whether the screen shows the typed line where it started: the text of the
 * start row from its column, continued over the rows that wrap from it, begins
 * with the untrimmed typed text.
 */
export function echoShown(screen: ScreenRows, start: { row: number; col: number }, typed: string): boolean {
  let shown = screen.text(start.row, start.col);
  if (shown === undefined) return false;
  for (let row = start.row + 1; shown.length < typed.length && screen.wrapped(row); row++) {
    shown += screen.text(row, 0) ?? "";
  }
  return shown.startsWith(typed);
}

export interface EchoRecorderDeps {
  /** Marks the cursor's row and notes its column; undefined when no mark can be made. */
  markCursor: () => LineStart | undefined;
  record: (line: string) => void;
  now: () => number;
  /** Runs fn after ms milliseconds. */
  later: (fn: () => void, ms: number) => void;
}

interface Candidate {
  start: LineStart;
  typed: string;
  trimmed: string;
  endedAt: number;
}

/**
 * Turns the tracker's signals into history entries: each line ended by CR
 * waits, without delaying anything, until the screen shows it or a second has
 * passed. Every mark is disposed as soon as its line is recorded, dropped or
 * abandoned.
 */
export class EchoRecorder {
  private current: LineStart | undefined;
  private waiting: Candidate[] = [];

  constructor(private readonly deps: EchoRecorderDeps) {}

  /** Follows the events of one chunk of typed input, then checks at once. */
  typed(events: readonly LineEvent[]): void {
    for (const e of events) {
      if (e.kind === "start") {
        this.current?.mark.dispose();
        this.current = this.deps.markCursor();
      } else if (e.kind === "abandon") {
        this.current?.mark.dispose();
        this.current = undefined;
      } else {
        const start = this.current;
        this.current = undefined;
        if (!start) continue;
        this.waiting.push({ start, typed: e.untrimmed, trimmed: e.trimmed, endedAt: this.deps.now() });
        this.deps.later(() => this.check(), echoWaitMs + 1);
      }
    }
    this.check();
  }

  /** Checks the lines still waiting; run after each chunk of output has been parsed. */
  check(): void {
    if (this.waiting.length === 0) return;
    const now = this.deps.now();
    this.waiting = this.waiting.filter((c) => {
      const { mark, col, screen } = c.start;
      if (mark.isDisposed) return false;
      if (now - c.endedAt > echoWaitMs) {
        mark.dispose();
        return false;
      }
      if (!echoShown(screen, { row: mark.line, col }, c.typed)) return true;
      mark.dispose();
      this.deps.record(c.trimmed);
      return false;
    });
  }

  dispose(): void {
    this.current?.mark.dispose();
    this.current = undefined;
    for (const c of this.waiting) c.start.mark.dispose();
    this.waiting = [];
  }
}
