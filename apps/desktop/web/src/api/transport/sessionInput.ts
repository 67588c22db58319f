// A terminal session's input on its way to the application, as its output
// comes the other way: bytes in bounded pieces, each the frame
// [1][session id: 8 bytes, little-endian][bytes], in the order written and
// in order with the session's other calls, never more than a budget ahead
// of what the application has taken. The application answers each piece
// with {input: ID, bytes: N} once the bytes are with the connection, or with
// {input: ID, bytes: N, err: TEXT} when they are not (the session is gone,
// its shell has closed): the writes still waiting then fail with that text.
// So a paste of any size goes a budget at a time as the server takes it,
// text is encoded piece by piece as it goes, and no message nears a
// transport's limit.
//
// `ssh_write` and `ssh_resize` of a session go this way (a resize waits
// behind the input written before it); `ssh_disconnect` drops the input
// not yet sent and goes at once.

/** A session's bytes the application may hold untaken; its kInputBudget (ipc/page_input.h). */
export const inputBudget = 1 << 20;
/** The most bytes one piece holds. */
export const inputPiece = 64 << 10;
export const inputFrameHead = 9;
// Room for the longest character, so that a piece of text always takes one.
const leastPiece = 4;

export type InputData = string | Uint8Array | readonly number[];

/** One write: its data, how much of it has gone out, and how many bytes are still to be taken. */
interface Write {
  data: InputData;
  at: number;
  unanswered: number;
  sent: boolean;
  failed: boolean;
  resolve(): void;
  reject(reason: string): void;
}

/** A call that waits its turn behind the input written before it. */
interface Call {
  send(): void;
}

interface Session {
  waiting: (Write | Call)[];
  /** Pieces sent and not yet answered, oldest first. */
  inFlight: { write: Write; bytes: number }[];
  outstanding: number;
}

const encoder = new TextEncoder();

function isWrite(item: Write | Call): item is Write {
  return "data" in item;
}

function isInputData(data: unknown): data is InputData {
  return typeof data === "string" || data instanceof Uint8Array || Array.isArray(data);
}

/** The next piece of `w`, of at most `room` bytes, as a frame for session `id`; null once all is out. */
function nextPiece(id: number, w: Write, room: number): Uint8Array<ArrayBuffer> | null {
  const length = w.data.length;
  if (w.at >= length) return null;
  if (typeof w.data !== "string") {
    const n = Math.min(room, length - w.at);
    const frame = frameFor(id, n);
    frame.set(
      w.data instanceof Uint8Array ? w.data.subarray(w.at, w.at + n) : w.data.slice(w.at, w.at + n),
      inputFrameHead,
    );
    w.at += n;
    return frame;
  }
  let end = Math.min(length, w.at + room);
  // A surrogate pair stays whole.
  const last = w.data.charCodeAt(end - 1);
  if (end < length && last >= 0xd800 && last <= 0xdbff) end--;
  const frame = frameFor(id, room);
  const { read, written } = encoder.encodeInto(w.data.slice(w.at, end), frame.subarray(inputFrameHead));
  w.at += read;
  return frame.subarray(0, inputFrameHead + written);
}

function frameFor(id: number, bytes: number): Uint8Array<ArrayBuffer> {
  const frame = new Uint8Array(inputFrameHead + bytes);
  const view = new DataView(frame.buffer);
  frame[0] = 1;
  view.setUint32(1, id % 2 ** 32, true);
  view.setUint32(5, Math.floor(id / 2 ** 32), true);
  return frame;
}

export class SessionInputs {
  private readonly sessions = new Map<number, Session>();

  /** `send` hands a piece's frame for session `id` to the transport. */
  constructor(private readonly send: (id: number, frame: Uint8Array<ArrayBuffer>) => void) {}

  /**
   * A call of the bridge: a session's write, resize or disconnect goes as
   * this module says, anything else is `call`ed at once.
   */
  route(cmd: string, args: Record<string, unknown>, call: () => Promise<unknown>): Promise<unknown> {
    const id = args.sessionId;
    if (typeof id !== "number" || !Number.isSafeInteger(id) || id < 0) return call();
    if (cmd === "ssh_write" && isInputData(args.data)) return this.write(id, args.data).then(() => null);
    if (cmd === "ssh_resize") return this.after(id, call);
    if (cmd === "ssh_disconnect") this.drop(id, "the session was disconnected before it was sent");
    return call();
  }

  /** Settles once every byte of `data` is taken; fails with the application's text when one is not. */
  write(id: number, data: InputData): Promise<void> {
    return new Promise((resolve, reject) => {
      this.session(id).waiting.push({ data, at: 0, unanswered: 0, sent: false, failed: false, resolve, reject });
      this.pump(id);
    });
  }

  /** `call` once the input written before it has gone out. */
  after<T>(id: number, call: () => Promise<T>): Promise<T> {
    const s = this.sessions.get(id);
    if (!s || s.waiting.length === 0) return call();
    return new Promise<T>((resolve, reject) => s.waiting.push({ send: () => void call().then(resolve, reject) }));
  }

  /** The application's answer to a piece of `bytes` bytes: taken, or not with `err`. */
  answered(id: number, bytes: number, err?: string): void {
    const s = this.sessions.get(id);
    if (!s) return;
    if (err !== undefined) this.fail(s, err);
    s.outstanding = Math.max(0, s.outstanding - bytes);
    for (let left = bytes; left > 0 && s.inFlight.length > 0;) {
      const piece = s.inFlight[0];
      const n = Math.min(left, piece.bytes);
      piece.bytes -= n;
      piece.write.unanswered -= n;
      left -= n;
      if (piece.bytes === 0) s.inFlight.shift();
      settle(piece.write);
    }
    this.pump(id);
  }

  /** Every write still waiting fails with `reason` (the carrier is gone). */
  close(reason: string): void {
    for (const s of this.sessions.values()) this.fail(s, reason);
    this.sessions.clear();
  }

  /** Input of session `id` not yet sent fails with `reason`; calls waiting behind it go now. */
  private drop(id: number, reason: string): void {
    const s = this.sessions.get(id);
    if (s) this.fail(s, reason);
    this.pump(id);
  }

  private fail(s: Session, reason: string): void {
    for (const { write } of s.inFlight) fail(write, reason);
    for (const item of s.waiting) if (isWrite(item)) fail(item, reason);
    s.waiting = s.waiting.filter((item) => !isWrite(item));
  }

  private session(id: number): Session {
    let s = this.sessions.get(id);
    if (!s) this.sessions.set(id, (s = { waiting: [], inFlight: [], outstanding: 0 }));
    return s;
  }

  /** Sends what the budget has room for, in order. */
  private pump(id: number): void {
    const s = this.sessions.get(id);
    if (!s) return;
    while (s.waiting.length > 0) {
      const item = s.waiting[0];
      if (!isWrite(item)) {
        s.waiting.shift();
        item.send();
        continue;
      }
      const room = Math.min(inputPiece, inputBudget - s.outstanding);
      if (room < leastPiece) break;
      const frame = nextPiece(id, item, room);
      if (!frame) {
        s.waiting.shift();
        item.sent = true;
        settle(item);
        continue;
      }
      const bytes = frame.length - inputFrameHead;
      s.outstanding += bytes;
      item.unanswered += bytes;
      s.inFlight.push({ write: item, bytes });
      this.send(id, frame);
    }
    if (s.waiting.length === 0 && s.inFlight.length === 0) this.sessions.delete(id);
  }
}

function settle(w: Write): void {
  if (w.sent && w.unanswered === 0 && !w.failed) w.resolve();
}

function fail(w: Write, reason: string): void {
  if (w.failed) return;
  w.failed = true;
  w.reject(reason);
}

/** A piece's frame in the JSON form, for a carrier that takes no frames. */
export function inputMessage(id: number, frame: Uint8Array): object {
  const bytes = frame.subarray(inputFrameHead);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return { input: id, base64: btoa(binary) };
}
