// Large answers are parsed on a worker thread: the JSON text of a big folder's
// listing held the page's main thread for most of a second per 100,000 names.
// The served page gets such an answer as bytes (bridge.ts), which go to the
// worker without a copy; a text handed over is copied, which for 20 MB held
// the main thread for a few hundred milliseconds. The worker hands an answer
// whose value is a long list back in slices, each taken in by a short task of
// its own, so the page keeps answering meanwhile. A slice travels as JSON text,
// which the page parses faster than it takes in a structured copy of objects.

/** Answers from this many characters on are parsed off the main thread. */
export const offThreadFrom = 1 << 20;

/** Items per slice handed back: taking one in is a task of a few milliseconds. */
export const sliceItems = 1024;

/** What the worker answers for one text, in order. */
export type Piece =
  | { job: number; whole: unknown }
  | { job: number; head: Record<string, unknown>; count: number }
  /** A listing's first rows in listing order, as JSON text, before the list is sorted through. */
  | { job: number; first: string }
  /** A slice of the list as JSON text: parsing it is quicker than taking in a structured copy. */
  | { job: number; items: string }
  | { job: number; failed: string };

/**
 * What the page sends the worker: a text, or the UTF-8 bytes of one; or a
 * text in pieces: `open` (a `listing` is put in listing order), each
 * `piece`, then `end`.
 */
export type ParseJob =
  | { job: number; text: string }
  | { job: number; bytes: Uint8Array }
  | { job: number; open: true; listing: boolean }
  | { job: number; piece: Uint8Array }
  | { job: number; end: true };

/** A call whose answer is a listing: its first rows are told as soon as they are known. */
export interface ListingTaker {
  firstRows(rows: unknown[]): void;
}

/** A text that comes in pieces: each piece pushed is handed over (its buffer may be transferred). */
export interface TextStream {
  push(piece: Uint8Array<ArrayBuffer>): void;
  /** After the last piece: the text's value. */
  end(): Promise<unknown>;
}

import { joined, listText, TextInPieces, type Keyed, type Streamed } from "./answerStream";

const decoder = new TextDecoder();

function parseJson(text: string | Uint8Array): unknown {
  return JSON.parse(typeof text === "string" ? text : decoder.decode(text));
}

/** The worker's side: the pieces of one text. A parse failure carries the parser's own text. */
export function* piecesOf(work: { job: number; text: string } | { job: number; bytes: Uint8Array }): Generator<Piece> {
  const { job } = work;
  let message: unknown;
  try {
    message = parseJson("text" in work ? work.text : work.bytes);
  } catch (e) {
    yield { job, failed: e instanceof Error ? e.message : String(e) };
    return;
  }
  yield* messagePieces(job, message);
}

function* messagePieces(job: number, message: unknown): Generator<Piece> {
  const list = message !== null && typeof message === "object" ? (message as { ok?: unknown }).ok : undefined;
  if (!Array.isArray(list) || list.length <= sliceItems) {
    yield { job, whole: message };
    return;
  }
  const head: Record<string, unknown> = { ...(message as Record<string, unknown>) };
  delete head.ok;
  yield* listPieces(job, head, list);
}

function* listPieces(job: number, head: Record<string, unknown>, list: unknown[]): Generator<Piece> {
  yield { job, head, count: list.length };
  for (let at = 0; at < list.length; at += sliceItems)
    yield { job, items: JSON.stringify(list.slice(at, at + sliceItems)) };
}

/**
 * The worker's side of every job: texts in pieces are kept by their job
 * until their end. A listing's first rows go out before its sort by `order`,
 * which takes the rest of the time.
 */
export class WorkerJobs {
  private readonly open = new Map<number, TextInPieces>();

  constructor(private readonly order: (a: Keyed, b: Keyed) => number) {}

  *take(work: ParseJob): Generator<Piece> {
    const { job } = work;
    if ("open" in work) this.open.set(job, new TextInPieces(work.listing ? this.order : null, sliceItems));
    else if ("piece" in work) this.open.get(job)?.push(work.piece);
    else if ("end" in work) {
      const text = this.open.get(job);
      this.open.delete(job);
      if (text) yield* this.ended(job, text.end());
    } else yield* piecesOf(work);
  }

  private *ended(job: number, done: Streamed): Generator<Piece> {
    if ("failed" in done) yield { job, failed: done.failed };
    else if ("whole" in done) yield* messagePieces(job, done.whole);
    else if (done.first === null) yield* messagePieces(job, { ...done.head, ok: done.list });
    else yield* this.inOrder(job, done.head, done.list, done.first);
  }

  private *inOrder(job: number, head: Record<string, unknown>, list: Keyed[], first: Keyed[]): Generator<Piece> {
    const long = list.length > sliceItems;
    if (long) {
      yield { job, head, count: list.length };
      yield { job, first: listText(first) };
    }
    try {
      list.sort(this.order);
    } catch (e) {
      yield { job, failed: e instanceof Error ? e.message : String(e) };
      return;
    }
    if (!long) yield { job, whole: { ...head, ok: JSON.parse(listText(list)) as unknown[] } };
    else
      for (let at = 0; at < list.length; at += sliceItems)
        yield { job, items: listText(list.slice(at, at + sliceItems)) };
  }
}

/** The part of a Worker the parser uses. */
export interface ParseWorker {
  postMessage(job: ParseJob, transfer?: Transferable[]): void;
  onmessage: ((e: { data: Piece }) => void) | null;
  onerror: ((e: unknown) => void) | null;
  onmessageerror?: ((e: unknown) => void) | null;
  terminate(): void;
}

interface Job {
  /** Kept until the worker shows it took the text, to parse here should it fail; bytes are the worker's at once. */
  text: string | null;
  head: Record<string, unknown> | null;
  count: number;
  items: unknown[];
  listing?: ListingTaker;
  resolve: (message: unknown) => void;
  reject: (e: unknown) => void;
}

function parseHere(text: string | Uint8Array): Promise<unknown> {
  try {
    return Promise.resolve(parseJson(text));
  } catch (e) {
    return Promise.reject(e instanceof Error ? e : new SyntaxError(String(e)));
  }
}

/**
 * Parses texts on a worker started at the first need; where no worker can
 * run (or it fails), on this thread as before. A failed parse rejects with a
 * SyntaxError carrying the parser's text.
 */
export class AnswerParser {
  /** undefined: not started yet; null: none can run here. */
  private worker: ParseWorker | null | undefined;
  private nextJob = 1;
  private readonly jobs = new Map<number, Job>();

  constructor(private readonly start: () => ParseWorker | null) {}

  /** `text` parsed on the worker where it is long, else at once. */
  read(text: string): Promise<unknown> {
    return text.length < offThreadFrom ? parseHere(text) : this.parse(text);
  }

  /**
   * A text, or its UTF-8 bytes: those are handed to the worker, not copied,
   * and so are gone from `text` once this returns.
   */
  parse(text: string | Uint8Array<ArrayBuffer>): Promise<unknown> {
    const worker = this.started();
    if (!worker) return parseHere(text);
    const job = this.nextJob++;
    return new Promise((resolve, reject) => {
      if (typeof text === "string") {
        this.jobs.set(job, { text, head: null, count: 0, items: [], resolve, reject });
        worker.postMessage({ job, text });
      } else {
        this.jobs.set(job, { text: null, head: null, count: 0, items: [], resolve, reject });
        worker.postMessage({ job, bytes: text }, [text.buffer]);
      }
    });
  }

  /**
   * A text whose UTF-8 bytes come in pieces, each handed to the worker as it
   * comes, which parses a list's items meanwhile. With `listing`, a list
   * answered comes in listing order and its first rows are told first.
   */
  stream(listing: ListingTaker | null): TextStream {
    const worker = this.started();
    if (!worker) {
      const pieces: Uint8Array[] = [];
      return { push: (piece) => pieces.push(piece), end: () => parseHere(joined(pieces)) };
    }
    const job = this.nextJob++;
    const answer = new Promise<unknown>((resolve, reject) => {
      const taken: Job = { text: null, head: null, count: 0, items: [], resolve, reject };
      if (listing) taken.listing = listing;
      this.jobs.set(job, taken);
    });
    worker.postMessage({ job, open: true, listing: listing !== null });
    return {
      push: (piece) => this.worker?.postMessage({ job, piece }, [piece.buffer]),
      end: () => {
        this.worker?.postMessage({ job, end: true });
        return answer;
      },
    };
  }

  /** Settles once every text handed over so far is answered. */
  settled(): Promise<void> {
    const waits = [...this.jobs.values()].map(
      (j) =>
        new Promise<void>((done) => {
          const { resolve, reject } = j;
          j.resolve = (m) => (resolve(m), done());
          j.reject = (e) => (reject(e), done());
        }),
    );
    return Promise.all(waits).then(() => undefined);
  }

  private started(): ParseWorker | null {
    if (this.worker !== undefined) return this.worker;
    try {
      this.worker = this.start();
    } catch {
      this.worker = null;
    }
    if (this.worker) {
      this.worker.onmessage = (e) => this.take(e.data);
      this.worker.onerror = () => this.failed();
      this.worker.onmessageerror = () => this.failed();
    }
    return this.worker;
  }

  private take(piece: Piece): void {
    const job = this.jobs.get(piece.job);
    if (!job) return;
    job.text = null;
    if ("failed" in piece) this.finish(piece.job, job).reject(new SyntaxError(piece.failed));
    else if ("whole" in piece) this.finish(piece.job, job).resolve(piece.whole);
    else if ("head" in piece) {
      job.head = piece.head;
      job.count = piece.count;
    } else if ("first" in piece) {
      try {
        job.listing?.firstRows(JSON.parse(piece.first) as unknown[]);
      } catch (e) {
        console.error("a listing's first rows failed:", e);
      }
    } else {
      for (const item of JSON.parse(piece.items) as unknown[]) job.items.push(item);
      if (job.head && job.items.length >= job.count)
        this.finish(piece.job, job).resolve({ ...job.head, ok: job.items });
    }
  }

  private finish(id: number, job: Job): Job {
    this.jobs.delete(id);
    return job;
  }

  /** The worker is gone: texts it had not answered are parsed here, and so is every later one. */
  private failed(): void {
    this.worker?.terminate();
    this.worker = null;
    const jobs = [...this.jobs.entries()];
    this.jobs.clear();
    for (const [, job] of jobs) {
      if (job.text === null) job.reject(new Error("the answer's parser stopped"));
      else parseHere(job.text).then(job.resolve, job.reject);
    }
  }
}
