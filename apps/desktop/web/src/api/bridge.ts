// The page's only link to the application. It alone knows whether the page
// runs in the desktop window (a script-message bridge injected by the app) or
// in a browser over the loopback transport (one WebSocket). Both carry the same
// messages: calls {id, cmd, args}, listen/unlisten, replies and events.
//
// Data events (terminal output) travel compactly: as binary WebSocket frames of
// records [name length: 1 byte][name][byte count: 4 bytes, little-endian][bytes],
// or in the desktop window as {event, base64}. Either way a listener gets the
// bytes as a Uint8Array. The page acknowledges the bytes once its listeners have
// processed them ({ack: name, bytes}); the application keeps no more than a small
// budget of a session's output unacknowledged, so a page that falls behind holds
// the output back at its source instead of queueing it. The desktop window names
// a step below that budget (`ackEvery`): there each acknowledgement is a message
// through WebKit's IPC and its reply, so the page sends one per step of processed
// bytes instead of one per frame; what is left below a step stays counted.
//
// A file read's answer carries its `data` as bytes too. Over the WebSocket they
// stream while the file is read: {stream, id, size} opens stream `stream` for
// call `id` (`size`: the bytes expected), binary frames [0][stream: 4 bytes,
// little-endian][bytes] follow in order (other messages may come between), and
// the call's answer ends the stream: a success gets the bytes as its `data`, an
// error drops them. When the opening names a `url` (the served page's), the
// bytes come from there instead: fetched (a POST with the run's token) while
// the file is read, so that Chromium takes them in off the page's main thread,
// where it takes in every WebSocket message; the call is answered once both
// the answer and the bytes have come, with the answer's error if it failed
// (the fetch is then cut short). In the desktop window the reply is {id, ok, bytes: {url,
// size}}, whose bytes the page fetches once from the application's scheme.
// Either way the caller gets the answer with `data` as a Uint8Array; or, when
// it asked for the pieces, each piece as it comes and the answer without
// `data` (nothing gathers the bytes: a viewer builds its image from them).
//
// An answer's JSON text of a megabyte or more (a big folder's listing) is
// parsed on a worker thread and taken back in slices (answerParse.ts). Over
// the WebSocket such a message comes as a stream of its own: {stream, size}
// without an id, then its UTF-8 text in frames [0][stream][bytes] as above,
// `size` bytes in all, since Chromium takes in one message of many megabytes
// on the page's main thread at once; the bytes go to the worker uncopied.
// The desktop window answers such a call with {text: {socket, size}} when its
// web process's extension is connected: the text comes over the extension's
// socket in pieces under that one-time name (socketTexts.ts), each handed on
// the same way; else with {text: {url, size}}: the page fetches the text once
// from the application's scheme and hands its pieces on the same way.
//
// A session's input goes the other way as bytes (sessionInput.ts): binary
// frames on the WebSocket, frames on the desktop window's extension socket
// (the host's sendInput), else {input, base64} messages; the application
// answers each piece with {input, bytes[, err]}.

import { AnswerParser, offThreadFrom, type ListingTaker, type ParseWorker, type TextStream } from "./answerParse";
import { fetchReadBytes } from "./readBytes";
import { joined } from "./answerStream";
import { SocketTexts } from "./socketTexts";
import { inputFrameHead, inputMessage, SessionInputs } from "./sessionInput";

export interface BridgeEvent {
  event: string;
  /** The event's JSON value; for a data event, its bytes as a Uint8Array. */
  payload: unknown;
}
/**
 * Handles one event. The bytes of a data event count as processed when the
 * handler returns or, when it returns a promise, once that settles.
 */
export type EventHandler = (event: BridgeEvent) => unknown;
export type Unlisten = () => void;

/** What the app injects into the desktop window before the page loads. */
export interface DesktopHost {
  label: string;
  /** The reply, as its JSON text. */
  post: (message: object) => Promise<unknown>;
  receive?: (messages: unknown[]) => void;
  /**
   * Data events as the loopback's binary frames (the first `length` bytes of
   * `frame`), when the window's extension carries them; `frame` goes back
   * through `release` once its events are processed, to be filled again.
   */
  receiveData?: (frame: ArrayBuffer, length: number) => void;
  release?: (frame: ArrayBuffer) => void;
  /**
   * A piece of a long answer's text under its one-time name: the first
   * `length` bytes of `frame`, which goes back through `release`.
   */
  receiveText?: (name: string, frame: ArrayBuffer, length: number) => void;
  /** Processed bytes of a data event acknowledged at once; below the window's budget. */
  ackEvery?: number;
  /** A session's input frame over the extension's socket; false where there is none. */
  sendInput?: (frame: Uint8Array<ArrayBuffer>) => boolean;
}

const nameDecoder = new TextDecoder();

/** The bytes of base64 text, natively where the engine offers it. */
export function fromBase64(text: string): Uint8Array {
  const native = Uint8Array as unknown as { fromBase64?(text: string): Uint8Array };
  if (native.fromBase64) return native.fromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Puts `bytes` into an answer's value as its `data`; false when the message is no answer with an object value. */
function withData(message: unknown, bytes: Uint8Array): boolean {
  if (message === null || typeof message !== "object") return false;
  const ok = (message as { ok?: unknown }).ok;
  if (ok === null || typeof ok !== "object") return false;
  (ok as { data?: Uint8Array }).data = bytes;
  return true;
}

function isThenable(value: unknown): value is PromiseLike<unknown> {
  return typeof (value as PromiseLike<unknown> | undefined)?.then === "function";
}

declare global {
  interface Window {
    __corvaneDesktop?: DesktopHost;
  }
}

/** A carrier of messages: `send` completes once the message is handed over. */
export interface Carrier {
  send: (message: object) => Promise<void>;
  /** Where a read's bytes named by `path` are fetched from, where the carrier serves them. */
  address?: (path: string) => string;
  /**
   * Acknowledge a data event once this many of its bytes are processed, not
   * after every task; the application's budget is above it, so the flow never
   * waits on what is held here.
   */
  ackEvery?: number;
  /** Sends a session's input frame as bytes; false when it cannot, and the message form goes instead. */
  sendInput?: (frame: Uint8Array<ArrayBuffer>) => boolean;
}

export const closedText = "connection to the application closed";

/**
 * The data events of one frame, by name: their bytes, and what their handlers
 * returned. The bytes count as processed once all of it has settled.
 */
class Processing {
  private readonly byName = new Map<string, { bytes: number; waits: PromiseLike<unknown>[] }>();

  add(name: string, bytes: number): void {
    const entry = this.byName.get(name);
    if (entry) entry.bytes += bytes;
    else this.byName.set(name, { bytes, waits: [] });
  }

  /** A handler's result: a promise (usually one shared by a frame's events) is waited for. */
  await(name: string, result: unknown): void {
    if (!isThenable(result)) return;
    const waits = this.byName.get(name)!.waits;
    if (!waits.includes(result)) waits.push(result);
  }

  /** `done` runs once every name is processed. */
  finish(processed: (name: string, bytes: number) => void, done?: () => void): void {
    const later: Promise<void>[] = [];
    for (const [name, { bytes, waits }] of this.byName) {
      if (waits.length === 0) processed(name, bytes);
      else later.push(Promise.allSettled(waits).then(() => processed(name, bytes)));
    }
    if (!done) return;
    if (later.length === 0) done();
    else void Promise.all(later).then(done);
  }
}

/** Event names of data records; a frame usually repeats the last one. */
class NameReader {
  private last = "";
  private lastBytes = new Uint8Array(0);

  read(bytes: Uint8Array): string {
    if (!sameBytes(bytes, this.lastBytes)) {
      this.last = nameDecoder.decode(bytes);
      this.lastBytes = bytes.slice();
    }
    return this.last;
  }
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/**
 * Takes a file read's bytes piece by piece, in order; each piece is given up
 * (its buffer may be transferred). A throw fails the call.
 */
export interface PieceSink {
  (piece: Uint8Array<ArrayBuffer>): void;
  /**
   * Fetches the bytes itself from `url` (with fetchReadBytes) instead of
   * taking pieces; settles once all have come, and a failure fails the call.
   */
  fromAddress?(url: string, signal: AbortSignal): Promise<void>;
}

/**
 * A file read's bytes arriving for call `id` (null: a long message's text):
 * `at` of them are in `data`, or they go to `pieces`.
 */
interface ArrivingBytes {
  id: number | null;
  data: Uint8Array<ArrayBuffer>;
  at: number;
  /** A long message's text, handed to the parser piece by piece. */
  text?: TextStream;
  size?: number;
  pieces?: PieceSink;
  /** Why the pieces' taker (or the bytes' fetch) failed; the answer is then this error. */
  failed?: string;
  /** When the bytes are fetched: settled once they have all come (or failed). */
  fetched?: Promise<void>;
  abort?: AbortController;
}

interface PendingCall {
  resolve(v: unknown): void;
  reject(e: unknown): void;
  pieces?: PieceSink;
  listing?: ListingTaker;
}

/** A call's answer taken as it comes: a file read's bytes, or a listing's first rows. */
export type AnswerTaker = PieceSink | ListingTaker;

/** The call a long message answers, from the head of its first piece. */
function callOfText(piece: Uint8Array): number | null {
  const m = /^\{"id":(\d+),/.exec(new TextDecoder().decode(piece.subarray(0, 24)));
  return m ? Number(m[1]) : null;
}

export class Bridge {
  private nextId = 1;
  private readonly pending = new Map<number, PendingCall>();
  private readonly handlers = new Map<string, Set<EventHandler>>();
  private labelResolve!: (label: string) => void;
  readonly label: Promise<string>;
  private carrier: Carrier | null = null;
  /** Processed data bytes not yet acknowledged, by event name; sent once per task. */
  private readonly processed = new Map<string, number>();
  private readonly names = new NameReader();
  /** Open streams by their number, and the stream of each call that has one. */
  private readonly streams = new Map<number, ArrivingBytes>();
  private readonly streamOfCall = new Map<number, number>();
  /** The sessions' input on its way to the application. */
  readonly input = new SessionInputs((id, frame) => this.sendInput(id, frame));
  /** Long answers' texts that come over the desktop window's socket. */
  readonly socketTexts = new SocketTexts(
    (id) => this.parser.stream(this.pending.get(id)?.listing ?? null),
    (id, outcome) => this.receive("err" in outcome ? { id, err: outcome.err } : outcome.message),
  );

  /** `parser` parses the long messages that come as streams. */
  constructor(readonly parser = new AnswerParser(startParseWorker, parseShares())) {
    this.label = new Promise((resolve) => (this.labelResolve = resolve));
  }

  attach(carrier: Carrier, label?: string): void {
    this.carrier = carrier;
    if (label !== undefined) this.labelResolve(label);
  }

  /** Takes one frame's content: a single message or a batch of them. */
  receive(data: unknown): void {
    const processing = new Processing();
    if (Array.isArray(data)) for (const m of data) this.deliver(m, processing);
    else this.deliver(data, processing);
    processing.finish((name, bytes) => this.acknowledge(name, bytes));
  }

  /**
   * Takes a binary frame (its first `length` bytes): data events, one record
   * after another, or a piece of a file read's bytes. `done` runs once the
   * events are processed; data handlers keep no bytes past that.
   */
  receiveData(frame: ArrayBuffer, length = frame.byteLength, done?: () => void): void {
    const bytes = new Uint8Array(frame, 0, length);
    const view = new DataView(frame, 0, length);
    if (bytes[0] === 0) return this.receiveStreamPiece(bytes, view);
    const processing = new Processing();
    let at = 0;
    while (at < bytes.length) {
      const nameEnd = at + 1 + bytes[at];
      if (nameEnd + 4 > bytes.length) break;
      const name = this.names.read(bytes.subarray(at + 1, nameEnd));
      const end = nameEnd + 4 + view.getUint32(nameEnd, true);
      if (end > bytes.length) break;
      this.deliverData(name, bytes.subarray(nameEnd + 4, end), processing);
      at = end;
    }
    if (at !== bytes.length) console.error("malformed data frame from the application");
    processing.finish((name, bytes) => this.acknowledge(name, bytes), done);
  }

  /** Opens stream `stream` for call `id` (null: a long message), sized for the bytes expected. */
  private openStream(stream: number, id: number | null, size: unknown, url?: unknown): void {
    const pieces = id === null ? undefined : this.pending.get(id)?.pieces;
    const expected = typeof size === "number" && Number.isSafeInteger(size) && size >= 0 ? size : 0;
    if (id === null) return void this.streams.set(stream, { id, data: new Uint8Array(0), at: 0, size: expected });
    const address = this.carrier?.address;
    const fetches = typeof url === "string" && address !== undefined && this.pending.has(id);
    // Bytes that come from an address never fill an array here, even for a
    // call no longer waited for.
    const data = new Uint8Array(pieces || typeof url === "string" ? 0 : expected);
    const arriving: ArrivingBytes = { id, data, at: 0, pieces };
    this.streams.set(stream, arriving);
    this.streamOfCall.set(id, stream);
    if (fetches) {
      const abort = new AbortController();
      arriving.abort = abort;
      arriving.fetched = this.fetchStream(arriving, address(url), expected, abort.signal).catch((e: unknown) => {
        arriving.failed ??= `the file's bytes did not all arrive: ${errorText(e)}`;
      });
    }
  }

  /** A read's bytes from their address: to the pieces' taker, or into the stream's array. */
  private async fetchStream(
    arriving: ArrivingBytes,
    url: string,
    expected: number,
    signal: AbortSignal,
  ): Promise<void> {
    if (arriving.pieces?.fromAddress) return arriving.pieces.fromAddress(url, signal);
    const body = (await fetchReadBytes(url, signal)).body!;
    const into = arriving.pieces ? null : byobReader(body);
    if (into) return Bridge.readInto(arriving, into, expected);
    arriving.data = new Uint8Array(arriving.pieces ? 0 : expected);
    const reader = body.getReader();
    for (let part = await reader.read(); !part.done; part = await reader.read()) {
      this.take(arriving, part.value);
      if (arriving.failed !== undefined) return void reader.cancel();
    }
  }

  /** [0][stream][bytes]: copied into the stream's array, grown only when the file outgrew what was expected. */
  private receiveStreamPiece(frame: Uint8Array<ArrayBuffer>, view: DataView): void {
    const arriving = frame.length >= 5 ? this.streams.get(view.getUint32(1, true)) : undefined;
    if (!arriving) return console.error("malformed answer frame from the application");
    const piece = frame.subarray(5);
    if (arriving.id === null) return this.receiveMessagePiece(view.getUint32(1, true), arriving, piece);
    this.take(arriving, piece);
  }

  /**
   * Reads straight into one array sized from the opening, with a byte over
   * so that the end needs no growing: no piece is copied or left behind.
   */
  private static async readInto(arriving: ArrivingBytes, reader: ReadableStreamBYOBReader, expected: number) {
    let buffer = new ArrayBuffer(expected + 1);
    let at = 0;
    for (;;) {
      if (at === buffer.byteLength) {
        const grown = new ArrayBuffer(buffer.byteLength * 2);
        new Uint8Array(grown).set(new Uint8Array(buffer));
        buffer = grown;
      }
      const part = await reader.read(new Uint8Array(buffer, at));
      // The array comes back, as another view of its bytes, even at the end.
      if (part.value) buffer = part.value.buffer;
      if (part.done) break;
      at += part.value.length;
    }
    arriving.data = new Uint8Array(buffer);
    arriving.at = at;
  }

  /** A piece of a read's bytes, handed on or copied into its array. */
  private take(arriving: ArrivingBytes, piece: Uint8Array<ArrayBuffer>): void {
    if (arriving.pieces) return this.handOn(arriving, piece);
    if (arriving.at + piece.length > arriving.data.length) {
      const grown = new Uint8Array(Math.max(arriving.data.length * 2, arriving.at + piece.length));
      grown.set(arriving.data.subarray(0, arriving.at));
      arriving.data = grown;
    }
    arriving.data.set(piece, arriving.at);
    arriving.at += piece.length;
  }

  private handOn(arriving: ArrivingBytes, piece: Uint8Array<ArrayBuffer>): void {
    if (arriving.failed !== undefined || piece.length === 0) return;
    try {
      arriving.pieces!(piece);
      arriving.at += piece.length;
    } catch (e) {
      arriving.failed = errorText(e);
    }
  }

  /** A piece of a long message's text, handed to the parser as it comes (its frame is given up). */
  private receiveMessagePiece(stream: number, arriving: ArrivingBytes, piece: Uint8Array<ArrayBuffer>): void {
    const size = arriving.size ?? 0;
    if (!arriving.text) {
      const id = callOfText(piece);
      arriving.text = this.parser.stream((id !== null && this.pending.get(id)?.listing) || null);
    }
    if (arriving.at + piece.length > size) {
      this.streams.delete(stream);
      arriving.text.end().catch(() => {});
      return console.error("bad message from the application: longer than announced");
    }
    arriving.at += piece.length;
    arriving.text.push(piece);
    if (arriving.at < size) return;
    this.streams.delete(stream);
    arriving.text.end().then(
      (message) => this.receive(message),
      (err: unknown) => console.error("bad message from the application:", err),
    );
  }

  /** Call `id`'s stream, which its answer ends; null when it has none. */
  private endStream(id: number): ArrivingBytes | null {
    const stream = this.streamOfCall.get(id);
    if (stream === undefined) return null;
    this.streamOfCall.delete(id);
    const arriving = this.streams.get(stream);
    this.streams.delete(stream);
    return arriving ?? null;
  }

  /** The bytes gathered by a stream. */
  private static gathered({ data, at }: ArrivingBytes): Uint8Array<ArrayBuffer> {
    if (at === data.length) return data;
    // Far fewer bytes than expected (the file shrank): not the whole array kept for them.
    return at < data.length / 2 ? data.slice(0, at) : data.subarray(0, at);
  }

  private deliverData(name: string, bytes: Uint8Array, processing: Processing): void {
    const set = this.handlers.get(name);
    if (!set) return;
    const ev = { event: name, payload: bytes };
    processing.add(name, bytes.length);
    for (const h of set.size === 1 ? set : [...set]) processing.await(name, this.call(h, ev));
  }

  private call(h: EventHandler, ev: BridgeEvent): unknown {
    try {
      return h(ev);
    } catch (e) {
      console.error(`handler of ${ev.event} failed:`, e);
      return undefined;
    }
  }

  private acknowledge(name: string, bytes: number): void {
    if (bytes === 0) return;
    const step = this.carrier?.ackEvery ?? 0;
    const total = (this.processed.get(name) ?? 0) + bytes;
    if (step > 0) {
      if (total < step) return void this.processed.set(name, total);
      this.processed.delete(name);
      return void this.send({ ack: name, bytes: total }).catch(() => {});
    }
    if (this.processed.size === 0) queueMicrotask(() => this.sendAcknowledgements());
    this.processed.set(name, total);
  }

  private sendAcknowledgements(): void {
    for (const [name, bytes] of this.processed) this.send({ ack: name, bytes }).catch(() => {});
    this.processed.clear();
  }

  private deliver(message: unknown, processing: Processing): void {
    if (message === null || typeof message !== "object") return;
    const m = message as Record<string, unknown>;
    if (typeof m.event === "string" && typeof m.base64 === "string") {
      this.deliverData(m.event, fromBase64(m.base64), processing);
    } else if (typeof m.event === "string") {
      const set = this.handlers.get(m.event);
      if (!set) return;
      const ev = { event: m.event, payload: m.payload };
      for (const h of [...set]) this.call(h, ev);
    } else if (typeof m.input === "number") {
      this.input.answered(
        m.input,
        typeof m.bytes === "number" ? m.bytes : 0,
        typeof m.err === "string" ? m.err : undefined,
      );
    } else if (typeof m.stream === "number" && typeof m.id === "number") {
      this.openStream(m.stream, m.id, m.size, m.url);
    } else if (typeof m.stream === "number" && !("id" in m)) {
      this.openStream(m.stream, null, m.size);
    } else if (typeof m.id === "number") {
      const streamed = this.endStream(m.id);
      const call = this.pending.get(m.id);
      if (!call) return streamed?.abort?.abort();
      this.pending.delete(m.id);
      if ("err" in m) {
        streamed?.abort?.abort();
        call.reject(m.err);
      } else if (streamed?.fetched) {
        // The answer can come before the last of the bytes.
        void streamed.fetched.then(() => this.answer(m, call, streamed));
      } else {
        this.answer(m, call, streamed);
      }
    } else if (typeof m.window === "string") {
      this.labelResolve(m.window);
    } else if (typeof m.textLost === "string") {
      this.socketTexts.lost(m.textLost);
    }
  }

  /** A successful answer, with the bytes of its stream if it had one. */
  private answer(m: Record<string, unknown>, call: PendingCall, streamed: ArrivingBytes | null): void {
    if (call.pieces) this.endPieces(m, call, streamed);
    else if (streamed?.failed !== undefined) call.reject(streamed.failed);
    else if (streamed && !withData(m, Bridge.gathered(streamed))) call.reject("malformed answer from the application");
    else call.resolve(m.ok);
  }

  /**
   * A successful answer of a call that takes pieces: bytes that came whole
   * (the desktop window's) go to its taker as one piece; it gets the answer
   * without them.
   */
  private endPieces(m: Record<string, unknown>, call: PendingCall, streamed: ArrivingBytes | null): void {
    const ok = m.ok;
    if (ok === null || typeof ok !== "object") return call.reject("malformed answer from the application");
    const { data, ...rest } = ok as { data?: unknown };
    if (!streamed && data instanceof Uint8Array) {
      streamed = { id: 0, data: new Uint8Array(0), at: 0, pieces: call.pieces };
      this.handOn(streamed, data as Uint8Array<ArrayBuffer>);
    }
    if (!streamed) call.reject("malformed answer from the application");
    else if (streamed.failed !== undefined) call.reject(streamed.failed);
    else call.resolve(rest);
  }

  /**
   * A long answer's text that the desktop window keeps at an address for call
   * `id`: fetched as a stream and handed to the parser piece by piece, as the
   * served page's long messages are; a fetch or parse that fails fails the call.
   */
  async receiveFetchedText(id: number, { url, size }: BytesAddress): Promise<void> {
    const text = this.parser.stream(this.pending.get(id)?.listing ?? null);
    let message: unknown;
    try {
      const response = await fetch(url, { cache: "no-store" });
      if (!response.ok || !response.body) throw new Error(`the answer's text is gone (${response.status})`);
      const reader = response.body.getReader();
      let at = 0;
      // WebKit hands a custom scheme's body on in pieces from 8 KiB: joined
      // into larger ones, a million names are not 20,000 messages to the workers.
      let held: Uint8Array[] = [];
      let heldBytes = 0;
      for (let part = await reader.read(); !part.done; part = await reader.read()) {
        at += part.value.length;
        if (at > size) throw new Error("the answer's text is longer than announced");
        held.push(part.value);
        heldBytes += part.value.length;
        if (heldBytes < fetchedPiece) continue;
        text.push(ownBuffer(joined(held)));
        held = [];
        heldBytes = 0;
      }
      if (at !== size) throw new Error("the answer's text is shorter than announced");
      if (heldBytes > 0) text.push(ownBuffer(joined(held)));
      message = await text.end();
    } catch (e) {
      text.end().catch(() => {});
      return this.receive({ id, err: errorText(e) });
    }
    this.receive(message);
  }

  /** Fails every call still waiting (the carrier is gone). */
  close(reason: string): void {
    for (const call of this.pending.values()) call.reject(reason);
    this.pending.clear();
    for (const arriving of this.streams.values()) arriving.abort?.abort();
    this.streams.clear();
    this.streamOfCall.clear();
    this.socketTexts.close(reason);
    this.input.close(reason);
  }

  /**
   * Sends a call; with `take` a file read's bytes go there as they come
   * instead of into the answer, or a listing's first rows are told first.
   */
  invoke<T>(cmd: string, args: Record<string, unknown> = {}, take?: AnswerTaker): Promise<T> {
    return this.input.route(cmd, args, () => this.sendCall<T>(cmd, args, take)) as Promise<T>;
  }

  private sendCall<T>(cmd: string, args: Record<string, unknown>, take?: AnswerTaker): Promise<T> {
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      const call: PendingCall = { resolve, reject };
      if (typeof take === "function") call.pieces = take;
      else if (take) {
        call.listing = take;
        this.parser.prepare();
      }
      this.pending.set(id, call);
      this.send({ id, cmd, args }).catch((e: unknown) => {
        // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- failures are texts, see failure()
        if (this.pending.delete(id)) reject(errorText(e));
      });
    });
  }

  /** Subscribes to an event; completes with the operation that ends the subscription. */
  async listen(name: string, handler: EventHandler): Promise<Unlisten> {
    let set = this.handlers.get(name);
    const first = !set;
    if (!set) this.handlers.set(name, (set = new Set()));
    // Each subscription gets its own entry, so one handler may listen twice.
    const entry: EventHandler = (ev) => handler(ev);
    set.add(entry);
    if (first) await this.send({ listen: name });
    let done = false;
    return () => {
      if (done) return;
      done = true;
      const current = this.handlers.get(name);
      if (!current) return;
      current.delete(entry);
      if (current.size === 0) {
        this.handlers.delete(name);
        // The application forgets what it counted for the name.
        if (this.carrier?.ackEvery) this.processed.delete(name);
        this.send({ unlisten: name }).catch(() => {});
      }
    };
  }

  private send(message: object): Promise<void> {
    if (!this.carrier) return failure(closedText);
    return this.carrier.send(message);
  }

  /** A piece of session `id`'s input: as a frame where the carrier takes one. */
  private sendInput(id: number, frame: Uint8Array<ArrayBuffer>): void {
    if (this.carrier?.sendInput?.(frame)) return;
    this.send(inputMessage(id, frame)).catch((e: unknown) =>
      this.input.answered(id, frame.length - inputFrameHead, errorText(e)),
    );
  }
}

/**
 * Failures travel as texts: the application answers a failed command with
 * its error text, which the page shows unchanged, and the bridge's own
 * failures are worded alike.
 */
function failure(text: string): Promise<never> {
  // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- see above
  return Promise.reject(text);
}

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** A reader that fills the caller's array, where the engine's streams offer one. */
function byobReader(body: ReadableStream<Uint8Array>): ReadableStreamBYOBReader | null {
  try {
    return body.getReader({ mode: "byob" });
  } catch {
    return null;
  }
}

/** Where the desktop window keeps a file read's bytes for the page to fetch, once. */
interface BytesAddress {
  url: string;
  size: number;
}

/** The least a fetched text's piece handed to the parser holds, but for its last. */
const fetchedPiece = 1 << 20;

/** A piece whose buffer holds it alone, since the parser hands the buffer on. */
function ownBuffer(piece: Uint8Array): Uint8Array<ArrayBuffer> {
  const whole = piece.byteOffset === 0 && piece.byteLength === piece.buffer.byteLength;
  return whole && piece.buffer instanceof ArrayBuffer ? (piece as Uint8Array<ArrayBuffer>) : piece.slice();
}

/** Where the reply (`bytes`: a file read's; `text`: a long answer's) says to fetch. */
function bytesAddressOf(reply: object, key: "bytes" | "text" = "bytes"): BytesAddress | null {
  const bytes = (reply as Record<string, unknown>)[key];
  if (bytes === null || typeof bytes !== "object") return null;
  const { url, size } = bytes as Partial<BytesAddress>;
  return typeof url === "string" && typeof size === "number" ? { url, size } : null;
}

/** The one-time name and size of a long answer's text that comes over the desktop window's socket. */
function socketTextOf(reply: object): { name: string; size: number } | null {
  const text = (reply as Record<string, unknown>).text;
  if (text === null || typeof text !== "object") return null;
  const { socket, size } = text as { socket?: unknown; size?: unknown };
  return typeof socket === "string" && typeof size === "number" ? { name: socket, size } : null;
}

/**
 * Fetches the bytes into one array of their size as they stream in, so that
 * neither their pieces nor a second copy wait beside it.
 */
async function fetchBytes({ url, size }: BytesAddress): Promise<Uint8Array> {
  const response = await fetch(url, { cache: "no-store" });
  if (!response.ok || !response.body) throw new Error(`the answer's bytes are gone (${response.status})`);
  const out = new Uint8Array(size);
  const reader = response.body.getReader();
  let at = 0;
  for (let part = await reader.read(); !part.done; part = await reader.read()) {
    if (at + part.value.length > size) throw new Error("the answer's bytes are longer than announced");
    out.set(part.value, at);
    at += part.value.length;
  }
  if (at !== size) throw new Error("the answer's bytes are shorter than announced");
  return out;
}

/** The parser of answers' texts: on a worker where the page can start one. */
export function startParseWorker(): ParseWorker | null {
  if (typeof Worker === "undefined") return null;
  return new Worker(new URL("./answerWorker.ts", import.meta.url), { type: "module" }) as unknown as ParseWorker;
}

/**
 * How many workers parse a streamed listing at once: one alone took longer
 * over a million names than they took to arrive. A core is left to the page;
 * where there are many, two (the desktop window's text comes faster than
 * four parse it) and up to six workers.
 */
export function parseShares(cores = typeof navigator === "undefined" ? 1 : navigator.hardwareConcurrency || 1): number {
  return Math.min(6, Math.max(1, Math.min(4, cores - 1), cores - 2));
}

export function desktopCarrier(
  bridge: Bridge,
  host: DesktopHost,
  parser = new AnswerParser(startParseWorker),
): Carrier {
  host.receiveData = (frame, length) => bridge.receiveData(frame, length, () => host.release?.(frame));
  host.receive = (messages) => bridge.receive(messages);
  host.receiveText = (name, frame, length) => {
    // A copy the parse workers can be handed: WebKit refuses to transfer a
    // buffer its extension has written into.
    const piece = new Uint8Array(frame, 0, length).slice();
    host.release?.(frame);
    bridge.socketTexts.piece(name, piece);
  };
  return {
    ackEvery: typeof host.ackEvery === "number" && host.ackEvery > 0 ? host.ackEvery : undefined,
    sendInput: (frame) => host.sendInput?.(frame) === true,
    async send(message) {
      const posted = await host.post(message);
      const reply = typeof posted === "string" ? await parser.read(posted) : posted;
      if (reply === null || reply === undefined) return;
      // A refusal of the message itself carries no id: fail the call that sent it.
      if (typeof reply === "object" && !("id" in reply) && "err" in reply) throw reply.err;
      // A long answer's text waits to be fetched and parsed as it comes.
      const long = typeof reply === "object" ? bytesAddressOf(reply, "text") : null;
      const { id: sent } = message as { id?: unknown };
      if (long && typeof sent === "number") return bridge.receiveFetchedText(sent, long);
      const socketed = typeof reply === "object" ? socketTextOf(reply) : null;
      if (socketed && typeof sent === "number") return bridge.socketTexts.expect(sent, socketed.name, socketed.size);
      const address = typeof reply === "object" ? bytesAddressOf(reply) : null;
      if (address) {
        const { id } = reply as { id: unknown };
        try {
          const answer = { id, ok: (reply as { ok: unknown }).ok };
          if (!withData(answer, await fetchBytes(address))) throw new Error("malformed answer");
          bridge.receive(answer);
        } catch (e) {
          bridge.receive({ id, err: errorText(e) });
        }
        return;
      }
      bridge.receive(reply);
    },
  };
}

/** The loopback transport: the page URL carries the token in its fragment. */
function loopbackCarrier(bridge: Bridge, parser: AnswerParser): Carrier {
  const token = new URLSearchParams(location.hash.slice(1)).get("token") ?? "";
  const scheme = location.protocol === "https:" ? "wss" : "ws";
  const socket = new WebSocket(`${scheme}://${location.host}/__bridge?token=${encodeURIComponent(token)}`);
  socket.binaryType = "arraybuffer";
  const queued: string[] = [];
  socket.onopen = () => {
    for (const text of queued.splice(0)) socket.send(text);
  };
  socket.onmessage = (e: MessageEvent) => {
    if (e.data instanceof ArrayBuffer) return bridge.receiveData(e.data);
    receiveText(bridge, parser, String(e.data));
  };
  // An answer still being parsed is delivered before the calls fail.
  socket.onclose = () => void parser.settled().then(() => bridge.close(closedText));
  return {
    address: (path) => `${path}?token=${encodeURIComponent(token)}`,
    sendInput(frame) {
      if (socket.readyState !== WebSocket.OPEN) return false;
      socket.send(frame);
      return true;
    },
    send(message) {
      const text = JSON.stringify(message);
      if (socket.readyState === WebSocket.CONNECTING) queued.push(text);
      else if (socket.readyState === WebSocket.OPEN) socket.send(text);
      else return failure(closedText);
      return Promise.resolve();
    },
  };
}

/**
 * One text frame. Only an answer goes to the worker: it is delivered to its
 * own call, so another message passing it meanwhile changes nothing.
 */
export function receiveText(bridge: Bridge, parser: AnswerParser, text: string): void {
  const bad = (err: unknown) => console.error("bad message from the application:", err);
  if (text.length >= offThreadFrom && text.startsWith('{"id":')) {
    parser.parse(text).then((message) => bridge.receive(message), bad);
    return;
  }
  try {
    bridge.receive(JSON.parse(text) as unknown);
  } catch (err) {
    bad(err);
  }
}

let instance: Bridge | null = null;

function bridge(): Bridge {
  if (!instance) {
    instance = new Bridge();
    const host = window.__corvaneDesktop;
    if (host) instance.attach(desktopCarrier(instance, host, instance.parser), host.label);
    else instance.attach(loopbackCarrier(instance, instance.parser));
  }
  return instance;
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}, take?: AnswerTaker): Promise<T> {
  return bridge().invoke<T>(cmd, args, take);
}

export function listen(name: string, handler: EventHandler): Promise<Unlisten> {
  return bridge().listen(name, handler);
}

/** The label of the window that hosts the page, as the transport gives it. */
export function windowLabelOfPage(): Promise<string> {
  return bridge().label;
}
