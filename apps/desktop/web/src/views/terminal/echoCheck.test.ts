import { describe, expect, it } from "vitest";
import { EchoRecorder, echoShown, type RowMark, type ScreenRows } from "./echoCheck";
import { LineTracker } from "./lineTracker";

/** A screen of fixed-width rows; `wrapped` lists the rows that continue the one above. */
function screen(rows: string[], wrapped: number[] = [], width = 20): ScreenRows {
  return {
    text: (row, fromCol) => (row < rows.length ? rows[row].padEnd(width).slice(fromCol) : undefined),
    wrapped: (row) => wrapped.includes(row),
  };
}

describe("echoShown", () => {
  it.each([
    { name: "echoed", rows: ["$ echo one"], col: 2, typed: "echo one", shown: true },
    { name: "only the prompt on the row", rows: ["Password: "], col: 10, typed: "hunter2", shown: false },
    { name: "shown with stars", rows: ["Password: *******"], col: 10, typed: "hunter2", shown: false },
    { name: "shown longer by end completion", rows: ["$ cat README.md"], col: 2, typed: "cat REA", shown: true },
    { name: "completed in its middle", rows: ["$ echo  hi"], col: 2, typed: "ech hi", shown: false },
    { name: "trailing blank typed", rows: ["$ ls"], col: 2, typed: "ls  ", shown: true },
    { name: "blanks around the words", rows: ["$   echo   spaced"], col: 2, typed: "  echo   spaced  ", shown: true },
    { name: "at another column", rows: ["$ echo one"], col: 0, typed: "echo one", shown: false },
    {
      name: "wrapped over two rows",
      rows: ["$ echo abcdefghijklm", "nopq"],
      wrapped: [1],
      col: 2,
      typed: "echo abcdefghijklmnopq",
      shown: true,
    },
    {
      name: "the next row not a wrap",
      rows: ["$ echo abcdefghijklm", "nopq"],
      col: 2,
      typed: "echo abcdefghijklmnopq",
      shown: false,
    },
    { name: "row gone from the buffer", rows: [], col: 0, typed: "ls", shown: false },
  ])("$name", ({ rows, wrapped, col, typed, shown }) => {
    expect(echoShown(screen(rows, wrapped), { row: 0, col }, typed)).toBe(shown);
  });
});

/**
 * A terminal for the recorder: a normal screen and a full-screen program's
 * whose rows change, marks, a clock and timers.
 */
function world(prompt = "$ ") {
  const rows = [prompt];
  const programRows = ["  README, line 1"];
  let onProgramScreen = false;
  const marks: (RowMark & { disposed: boolean })[] = [];
  const recorded: string[] = [];
  const timers: { at: number; fn: () => void }[] = [];
  let now = 0;
  const recorder = new EchoRecorder({
    markCursor: () => {
      const mark = {
        line: 0,
        disposed: false,
        get isDisposed() {
          return this.disposed;
        },
        dispose() {
          this.disposed = true;
        },
      };
      marks.push(mark);
      return { mark, col: prompt.length, screen: screen(onProgramScreen ? programRows : rows) };
    },
    record: (line) => recorded.push(line),
    now: () => now,
    later: (fn, ms) => timers.push({ at: now + ms, fn }),
  });
  const tracker = new LineTracker();
  return {
    rows,
    marks,
    recorded,
    type: (chunk: string) => recorder.typed(tracker.feed(chunk)),
    /**
     * Output reaches the normal screen at time t and is checked, as the write
     * callback does; with `program`, a full-screen program's screen then shows.
     */
    output(t: number, row: string, program = false) {
      now = t;
      rows[0] = row;
      onProgramScreen = program;
      recorder.check();
    },
    /** Time passes to t; the timers due fire. */
    wait(t: number) {
      now = t;
      const due = timers.filter((timer) => timer.at <= now);
      timers.splice(0, timers.length, ...timers.filter((timer) => timer.at > now));
      for (const timer of due) timer.fn();
    },
    recorder,
  };
}

describe("EchoRecorder", () => {
  it.each([
    { name: "echo before the CR", echoAt: -1, recorded: ["ls -l"] },
    { name: "echo after the CR within 1,000 ms", echoAt: 999, recorded: ["ls -l"] },
    { name: "echo after 1,000 ms", echoAt: 1001, recorded: [] },
  ])("$name", ({ echoAt, recorded }) => {
    const w = world();
    w.type("ls -l ");
    if (echoAt < 0) w.output(0, "$ ls -l");
    w.type("\r");
    if (echoAt >= 0) w.output(echoAt, "$ ls -l");
    w.wait(2000);
    expect(w.recorded).toEqual(recorded);
    expect(w.marks.every((m) => m.disposed)).toBe(true);
  });

  it("reads the screen the line started on, though the program it started has its own by then", () => {
    const w = world();
    w.type("less README\r");
    w.output(80, "$ less README", true);
    expect(w.recorded).toEqual(["less README"]);
  });

  it("drops a line whose mark was disposed before its echo", () => {
    const w = world();
    w.type("ls\r");
    w.marks[0].dispose();
    w.output(100, "$ ls");
    expect(w.recorded).toEqual([]);
  });

  it("drops a line never shown once its time is up, without output", () => {
    const w = world("Password: ");
    w.type("hunter2\r");
    w.wait(500);
    expect(w.marks[0].disposed).toBe(false);
    w.wait(1001);
    expect(w.marks[0].disposed).toBe(true);
    w.output(1100, "Password: hunter2");
    expect(w.recorded).toEqual([]);
  });

  it("disposes the mark of an abandoned line at once, and marks the next start anew", () => {
    const w = world();
    w.type("rm");
    w.type("\x03");
    expect(w.marks.map((m) => m.disposed)).toEqual([true]);
    w.type("ls");
    w.output(10, "$ ls");
    w.type("\r");
    expect(w.recorded).toEqual(["ls"]);
    expect(w.marks.map((m) => m.disposed)).toEqual([true, true]);
  });

  it("lets each CR wait on its own, and dispose() drops what waits", () => {
    const w = world();
    w.type("one\r");
    w.type("two\r");
    w.output(50, "$ two");
    expect(w.recorded).toEqual(["two"]);
    w.recorder.dispose();
    expect(w.marks.every((m) => m.disposed)).toBe(true);
  });
});
