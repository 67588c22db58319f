// The session's output on its way into the widget.
import type { OutputDecoder } from "./outputDecoder";

/** What the writer needs of the widget: xterm's write, whose callback runs once the text is parsed. */
export interface WidgetWrites {
  write(text: string, parsed?: () => void): void;
}

/** What the writer needs of the filter (outputFilter.ts): the slices to write for a text. */
export interface TextSlices {
  push(text: string): string[];
}

/**
 * The session's output into the widget. The output events of one task (a
 * frame from the app) are decoded at once: a program that writes line by
 * line sends thousands of small events a second. The filter bounds what
 * reaches the widget and cuts it into slices of bounded work; the widget
 * parses one write at a time and yields to the page between writes once it
 * has worked for a few milliseconds. The promise of each event settles once
 * the widget has parsed the last slice of its task, and that is when the page
 * acknowledges it, so a page that falls behind still holds the output back.
 * Text of the view's own (the session's end) goes in after the output before
 * it, through the same filter, which follows the widget's parser state.
 */
export function outputWriter(term: WidgetWrites, decode: OutputDecoder, filter: TextSlices) {
  let chunks: Uint8Array[] = [];
  let parsed: Promise<void> | null = null;
  let settle = () => {};
  const writeAll = (text: string, done?: () => void) => {
    const slices = text === "" ? [] : filter.push(text);
    const last = slices.length - 1;
    slices.forEach((slice, i) => term.write(slice, i === last ? done : undefined));
    if (last < 0) done?.();
  };
  const flush = () => {
    if (!parsed) return;
    const bytes = chunks.length === 1 ? chunks[0] : joined(chunks);
    const done = settle;
    chunks = [];
    parsed = null;
    writeAll(decode(bytes), done);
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
      writeAll(text);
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
