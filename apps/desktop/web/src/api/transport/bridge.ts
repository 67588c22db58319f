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
// a step below that budget (`ackEvery`), so the page sends one acknowledgement
// per step of processed bytes instead of one per frame; what is left below a
// step stays counted. There acknowledgements go over the web process
// extension's socket (the host's sendAck), else each as a message through
// WebKit's IPC and its reply.
//
// A call's bytes come as a stream: {stream, id, size} opens stream `stream`
// for call `id` (`size`: the bytes expected, a hint), binary frames
// [0][stream: 4 bytes, little-endian][bytes] follow in order (other messages
// may come between), and the call's answer ends it; the pieces of a call that
// failed are dropped. A file read's answer gets the bytes as its `data`: over
// the WebSocket they stream while the file is read, and when the opening
// names a `url` (the served page's) they come from there instead: fetched (a
// POST with the run's token) while the file is read, so that Chromium takes
// them in off the page's main thread, where it takes in every WebSocket
// message; the call is answered once both the answer and the bytes have come,
// with the answer's error if it failed (the fetch is then cut short). In the
// desktop window the reply is {id, ok, bytes: {url, size}}, whose bytes the
// page fetches once from the application's scheme. Either way the caller gets
// the answer with `data` as a Uint8Array; or, when it asked for the pieces,
// each piece as it comes and the answer without `data` (nothing gathers the
// bytes: a viewer builds its image from them).
//
// A listing's pieces (listing.ts) come the same way, in binary frames over
// the WebSocket; in the desktop window in the frames of its web process's
// extension (a piece in a frame of its own, as a data frame is), or without
// the extension in the script's batch as {stream, base64}; there the call's
// reply is null and its answer comes among the events, after its pieces.
//
// A session's input goes the other way as bytes (sessionInput.ts): binary
// frames on the WebSocket, frames on the desktop window's extension socket
// (the host's sendInput), else {input, base64} messages; the application
// answers each piece with {input, bytes[, err]}.

import { fetchReadBytes } from "./readBytes";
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
   * Data events or a stream's piece as the loopback's binary frames (the
   * first `length` bytes of `frame`), when the window's extension carries
   * them; `frame` goes back through `release` once its events are
   * processed, to be filled again.
   */
  receiveData?: (frame: ArrayBuffer, length: number) => void;
  release?: (frame: ArrayBuffer) => void;
  /** Processed bytes of a data event acknowledged at once; below the window's budget. */
  ackEvery?: number;
  /** A session's input frame over the extension's socket; false where there is none. */
  sendInput?: (frame: Uint8Array<ArrayBuffer>) => boolean;
  /** An acknowledgement over the extension's socket; false where it cannot go. */
  sendAck?: (name: string, bytes: number) => boolean;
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
  /** Sends an acknowledgement its own way; false when it cannot, and the message goes instead. */
  acknowledge?: (name: string, bytes: number) => boolean;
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
 * A call's bytes arriving for call `id`: `at` of them are in `data`, or they
 * go to `pieces`.
 */
interface ArrivingBytes {
  id: number;
  data: Uint8Array<ArrayBuffer>;
  at: number;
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

  constructor() {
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
   * after another, or a piece of a call's stream. `done` runs once the
   * events are processed; data handlers keep no bytes past that. A frame
   * that is lent (`done` given) is copied for a stream's piece, which its
   * taker may keep.
   */
  receiveData(frame: ArrayBuffer, length = frame.byteLength, done?: () => void): void {
    const bytes = new Uint8Array(frame, 0, length);
    const view = new DataView(frame, 0, length);
    if (bytes[0] === 0) {
      if (bytes.length < 5) console.error("malformed answer frame from the application");
      else this.receiveStreamPiece(view.getUint32(1, true), done ? bytes.slice(5) : bytes.subarray(5));
      return done?.();
    }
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

  /** Opens stream `stream` for call `id`, sized for the bytes expected. */
  private openStream(stream: number, id: number, size: unknown, url?: unknown): void {
    const pieces = this.pending.get(id)?.pieces;
    const expected = typeof size === "number" && Number.isSafeInteger(size) && size >= 0 ? size : 0;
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

  /** A piece of stream `stream`: handed on, or copied into the stream's array. */
  private receiveStreamPiece(stream: number, piece: Uint8Array<ArrayBuffer>): void {
    const arriving = this.streams.get(stream);
    if (!arriving) return console.error("malformed answer frame from the application");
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
      return this.sendAcknowledgement(name, total);
    }
    if (this.processed.size === 0) queueMicrotask(() => this.sendAcknowledgements());
    this.processed.set(name, total);
  }

  private sendAcknowledgements(): void {
    for (const [name, bytes] of this.processed) this.sendAcknowledgement(name, bytes);
    this.processed.clear();
  }

  private sendAcknowledgement(name: string, bytes: number): void {
    if (this.carrier?.acknowledge?.(name, bytes)) return;
    this.send({ ack: name, bytes }).catch(() => {});
  }

  private deliver(message: unknown, processing: Processing): void {
    if (message === null || typeof message !== "object") return;
    const m = message as Record<string, unknown>;
    if (typeof m.event === "string" && typeof m.base64 === "string") {
      this.deliverData(m.event, fromBase64(m.base64), processing);
    } else if (typeof m.stream === "number" && typeof m.base64 === "string") {
      this.receiveStreamPiece(m.stream, fromBase64(m.base64) as Uint8Array<ArrayBuffer>);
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

  /** Fails every call still waiting (the carrier is gone). */
  close(reason: string): void {
    for (const call of this.pending.values()) call.reject(reason);
    this.pending.clear();
    for (const arriving of this.streams.values()) arriving.abort?.abort();
    this.streams.clear();
    this.streamOfCall.clear();
    this.input.close(reason);
  }

  /** Sends a call; with `pieces` its stream's bytes go there as they come instead of into the answer. */
  invoke<T>(cmd: string, args: Record<string, unknown> = {}, pieces?: PieceSink): Promise<T> {
    return this.input.route(cmd, args, () => this.sendCall<T>(cmd, args, pieces)) as Promise<T>;
  }

  private sendCall<T>(cmd: string, args: Record<string, unknown>, pieces?: PieceSink): Promise<T> {
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      const call: PendingCall = { resolve, reject, pieces };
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

/** Where the reply says to fetch a file read's bytes. */
function bytesAddressOf(reply: object): BytesAddress | null {
  const bytes = (reply as Record<string, unknown>).bytes;
  if (bytes === null || typeof bytes !== "object") return null;
  const { url, size } = bytes as Partial<BytesAddress>;
  return typeof url === "string" && typeof size === "number" ? { url, size } : null;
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

export function desktopCarrier(bridge: Bridge, host: DesktopHost): Carrier {
  host.receiveData = (frame, length) => bridge.receiveData(frame, length, () => host.release?.(frame));
  host.receive = (messages) => bridge.receive(messages);
  return {
    ackEvery: typeof host.ackEvery === "number" && host.ackEvery > 0 ? host.ackEvery : undefined,
    sendInput: (frame) => host.sendInput?.(frame) === true,
    acknowledge: (name, bytes) => host.sendAck?.(name, bytes) === true,
    async send(message) {
      const posted = await host.post(message);
      const reply = typeof posted === "string" ? (JSON.parse(posted) as unknown) : posted;
      // Null: nothing to answer, or the answer comes among the events.
      if (reply === null || reply === undefined) return;
      // A refusal of the message itself carries no id: fail the call that sent it.
      if (typeof reply === "object" && !("id" in reply) && "err" in reply) throw reply.err;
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
function loopbackCarrier(bridge: Bridge): Carrier {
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
    try {
      bridge.receive(JSON.parse(String(e.data)) as unknown);
    } catch (err) {
      console.error("bad message from the application:", err);
    }
  };
  socket.onclose = () => bridge.close(closedText);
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

let instance: Bridge | null = null;

function bridge(): Bridge {
  if (!instance) {
    instance = new Bridge();
    const host = window.__corvaneDesktop;
    if (host) instance.attach(desktopCarrier(instance, host), host.label);
    else instance.attach(loopbackCarrier(instance));
  }
  return instance;
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}, pieces?: PieceSink): Promise<T> {
  return bridge().invoke<T>(cmd, args, pieces);
}

export function listen(name: string, handler: EventHandler): Promise<Unlisten> {
  return bridge().listen(name, handler);
}

/** The label of the window that hosts the page, as the transport gives it. */
export function windowLabelOfPage(): Promise<string> {
  return bridge().label;
}
