// Long answers' texts that the desktop window's extension brings over its
// socket: the call's reply names the text ({text: {socket: NAME, size}}) and
// its pieces come as frames under that name, each in a buffer of its own
// that is handed on to the parse.
// The two travel apart, so either may come first: pieces for a name no reply
// has named yet wait for it (bounded in bytes and time). A text whose pieces
// overrun its size, stop coming, or that the application reports lost fails
// its call with a text saying so.

import type { TextStream } from "./answerParse";

export interface SocketTextLimits {
  /** Bytes of pieces that may wait for their reply, over all names. */
  heldBytes: number;
  /** How long pieces wait for their reply, or a named text for its next piece. */
  waitMs: number;
}

export const socketTextLimits: SocketTextLimits = { heldBytes: 256 << 20, waitMs: 60_000 };

/** What becomes of a call's text: its parsed answer, or why it failed. */
export type TextOutcome = { message: unknown } | { err: string };

interface Expected {
  id: number;
  size: number;
  text: TextStream;
}

interface Entry {
  /** Set once the reply has named the text. */
  expected?: Expected;
  at: number;
  /** Pieces that came before the reply. */
  held: Uint8Array<ArrayBuffer>[];
  /** Reported lost before the reply named it. */
  lost?: boolean;
  timer?: ReturnType<typeof setTimeout>;
}

const namePattern = /^[0-9a-f]{32}$/;
const unclaimed = "an answer's text from the application that no call waits for: dropped";
export const lostText = "the answer's text did not all arrive: the window's connection to its page was lost";

export class SocketTexts {
  private readonly byName = new Map<string, Entry>();
  private heldBytes = 0;

  /**
   * `open(id)` starts call `id`'s parse; `settle(id, outcome)` ends the call.
   */
  constructor(
    private readonly open: (id: number) => TextStream,
    private readonly settle: (id: number, outcome: TextOutcome) => void,
    private readonly limits: SocketTextLimits = socketTextLimits,
  ) {}

  /** Call `id`'s reply: its text comes as `size` bytes under `name`. */
  expect(id: number, name: string, size: number): void {
    if (!namePattern.test(name) || !Number.isSafeInteger(size) || size < 0)
      return this.settle(id, { err: "malformed answer from the application" });
    let entry = this.byName.get(name);
    if (entry?.expected) return this.settle(id, { err: "the application named one answer's text twice" });
    if (!entry) this.byName.set(name, (entry = { at: 0, held: [] }));
    if (entry.lost) {
      this.forget(name, entry);
      return this.settle(id, { err: lostText });
    }
    entry.expected = { id, size, text: this.open(id) };
    const held = entry.held;
    entry.held = [];
    entry.at = 0;
    for (const piece of held) {
      this.heldBytes -= piece.length;
      this.take(name, entry, piece);
      if (this.byName.get(name) !== entry) return;
    }
    if (entry.at === size) return this.finish(name, entry);
    this.wait(name, entry);
  }

  /** A piece of the text under `name`; its buffer is handed on. */
  piece(name: string, piece: Uint8Array<ArrayBuffer>): void {
    if (!namePattern.test(name)) return console.error("malformed answer frame from the application");
    const entry = this.byName.get(name);
    if (entry?.expected) {
      this.take(name, entry, piece);
      if (this.byName.get(name) !== entry) return;
      if (entry.at === entry.expected.size) return this.finish(name, entry);
      return this.wait(name, entry);
    }
    if (this.heldBytes + piece.length > this.limits.heldBytes) return console.error(unclaimed);
    if (entry?.lost) return;
    if (entry) {
      entry.held.push(piece);
    } else {
      const fresh: Entry = { at: 0, held: [piece] };
      this.byName.set(name, fresh);
      this.wait(name, fresh);
    }
    this.heldBytes += piece.length;
  }

  /** The application could not send the text under `name` whole. */
  lost(name: string): void {
    if (!namePattern.test(name)) return;
    const entry = this.byName.get(name);
    if (entry?.expected) return this.fail(name, entry, lostText);
    // Its reply may yet come: it then fails at once.
    const tomb: Entry = { at: 0, held: [], lost: true };
    if (entry) this.forget(name, entry);
    this.byName.set(name, tomb);
    this.wait(name, tomb);
  }

  /** Fails every call whose text is still coming. */
  close(reason: string): void {
    for (const [name, entry] of [...this.byName]) this.fail(name, entry, reason);
  }

  /** Texts (named or not yet) with pieces still to come. */
  get waiting(): number {
    return this.byName.size;
  }

  private take(name: string, entry: Entry, piece: Uint8Array<ArrayBuffer>): void {
    const expected = entry.expected!;
    if (entry.at + piece.length > expected.size)
      return this.fail(name, entry, "the answer's text is longer than announced");
    entry.at += piece.length;
    if (piece.length > 0) expected.text.push(piece);
  }

  /** (Re)starts the wait for the reply or the next piece. */
  private wait(name: string, entry: Entry): void {
    clearTimeout(entry.timer);
    entry.timer = setTimeout(() => {
      if (entry.expected) return this.fail(name, entry, "the answer's text stopped coming");
      this.forget(name, entry);
      if (!entry.lost) console.error(unclaimed);
    }, this.limits.waitMs);
  }

  private forget(name: string, entry: Entry): void {
    clearTimeout(entry.timer);
    this.byName.delete(name);
    for (const piece of entry.held) this.heldBytes -= piece.length;
    entry.held = [];
  }

  private finish(name: string, entry: Entry): void {
    this.forget(name, entry);
    const { id, text } = entry.expected!;
    text.end().then(
      (message) => this.settle(id, { message }),
      (e: unknown) => this.settle(id, { err: e instanceof Error ? e.message : String(e) }),
    );
  }

  private fail(name: string, entry: Entry, err: string): void {
    this.forget(name, entry);
    if (!entry.expected) return;
    entry.expected.text.end().catch(() => {});
    this.settle(entry.expected.id, { err });
  }
}
