// The session's output on its way into the widget.
import type { OutputDecoder } from "./outputDecoder";

/** What the writer needs of the widget: xterm's write, whose callback runs once the text is parsed. */
export interface WidgetWrites {
  write(text: string, parsed?: () => void): void;
}

/**
 * The session's output into the widget. The output events of one task (a
 * frame from the app) go in as one write, decoded at once: a program that
 * writes line by line sends thousands of small events a second. The promise
 * of each event settles once the widget has parsed it. Text of the view's own
 * (the session's end) goes in after the output before it.
 */
export function outputWriter(term: WidgetWrites, decode: OutputDecoder) {
  let chunks: Uint8Array[] = [];
  let parsed: Promise<void> | null = null;
  let settle = () => {};
  const flush = () => {
    if (!parsed) return;
    const bytes = chunks.length === 1 ? chunks[0] : joined(chunks);
    const done = settle;
    chunks = [];
    parsed = null;
    const text = decode(bytes);
    if (text) term.write(text, done);
    else done();
  };
  return {
    data(bytes: Uint8Array): Promise<void> {
      chunks.push(bytes);
      if (!parsed) {
        parsed = new Promise((resolve) => (settle = resolve));
        queueMicrotask(flush);
      }
      return parsed;
    },
    text(text: string): void {
      flush();
      term.write(text);
    },
  };
}

function joined(chunks: Uint8Array[]): Uint8Array {
  let size = 0;
  for (const c of chunks) size += c.length;
  const out = new Uint8Array(size);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}
