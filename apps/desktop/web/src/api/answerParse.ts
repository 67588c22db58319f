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
  /** A long listing, in listing order, packed (listRows.ts): no object per name to take in. */
  | { job: number; head: Record<string, unknown>; packed: PackedListing }
  /** One worker's first rows of a listing cut into shares, each row's place in the whole list, and its share's count. */
  | { job: number; firstOf: string; ats: number[]; count: number }
  | { job: number; failed: string }
  /** A peer's sorted share (or its failure), which the page hands the lead. */
  | ShareDone;

/** What a worker that parsed a share of a listing tells the worker that puts the shares together. */
export type ShareDone =
  { job: number; sorted: SortedShare; tail: string | null } | { job: number; shareFailed: string };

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
  | { job: number; end: true }
  /**
   * A listing cut into shares of whole items among `peers + 1` workers: the
   * lead puts the shares in order together, the others hand it theirs.
   */
  | { job: number; share: "lead" | "peer"; envelope: string; peers: number }
  /** Share `seq` of the list's items (`last`: with the list's end and the rest of the text). */
  | { job: number; seq: number; parts: Uint8Array[]; last: boolean }
  | ShareDone;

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

import {
  headBytes,
  joined,
  listHead,
  ListShare,
  listText,
  TextInPieces,
  type Keyed,
  type Ranked,
  type Streamed,
} from "./answerStream";
import { ItemCutter } from "./answerSplit";
import { firstSorted } from "./sortedMerge";
import { folderThenName } from "./nameOrder";
import { ListingPacker, listingRows, packedBuffers, type PackedListing } from "./listRows";
import { mergeShares, packSorted, shareBuffers, type SortedShare } from "./packedShare";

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
  private readonly shares = new Map<number, ShareJob>();
  private readonly placed: (a: Ranked, b: Ranked) => number;

  constructor(private readonly order: (a: Pick<Keyed, "name" | "isDir">, b: Pick<Keyed, "name" | "isDir">) => number) {
    this.placed = (a, b) => order(a, b) || a.at - b.at;
  }

  *take(work: ParseJob): Generator<Piece> {
    const { job } = work;
    if ("share" in work)
      Object.assign(this.shareJob(job), { lead: work.share === "lead", envelope: work.envelope, peers: work.peers });
    else if ("parts" in work) this.shareJob(job).share.add(work.seq, work.parts, work.last);
    else if ("sorted" in work || "shareFailed" in work) yield* this.shareIn(work);
    else if ("open" in work) this.open.set(job, new TextInPieces(work.listing ? this.order : null, sliceItems));
    else if ("piece" in work) this.open.get(job)?.push(work.piece);
    else if ("end" in work) {
      const text = this.open.get(job);
      this.open.delete(job);
      if (text) yield* this.ended(job, text.end());
      else if (this.shares.has(job)) yield* this.shareEnded(job);
    } else yield* piecesOf(work);
  }

  private shareJob(job: number): ShareJob {
    let state = this.shares.get(job);
    if (!state) {
      state = {
        share: new ListShare(this.placed, sliceItems),
        lead: false,
        envelope: "",
        peers: 0,
        ended: false,
        sorted: [],
        tail: null,
        failed: null,
        heard: 0,
      };
      this.shares.set(job, state);
    }
    return state;
  }

  /** This worker's shares are all in: its first rows go to the page, then its sorted share to the lead. */
  private *shareEnded(job: number): Generator<Piece> {
    const state = this.shareJob(job);
    const { share } = state;
    state.ended = true;
    let failed = share.failure;
    let sorted: SortedShare | null = null;
    if (failed === null) {
      const first = share.smallest.items;
      yield {
        job,
        firstOf: JSON.stringify(first.map((p) => p.item)),
        ats: first.map((p) => p.at),
        count: share.list.length,
      };
      try {
        share.list.sort(this.placed);
        sorted = packSorted(share.list);
      } catch (e) {
        failed = e instanceof Error ? e.message : String(e);
      }
    }
    const done: ShareDone = sorted ? { job, sorted, tail: share.tail } : { job, shareFailed: failed! };
    if (!state.lead) {
      this.shares.delete(job);
      yield done;
      return;
    }
    yield* this.shareIn(done);
  }

  /** A sorted share (or its failure), a peer's or the lead's own. */
  private *shareIn(done: ShareDone): Generator<Piece> {
    const state = this.shareJob(done.job);
    this.heard(state, done);
    yield* this.together(done.job, state);
  }

  private heard(state: ShareJob, done: ShareDone): void {
    state.heard++;
    if ("shareFailed" in done) state.failed ??= done.shareFailed;
    else {
      state.sorted.push(done.sorted);
      if (done.tail !== null) state.tail = done.tail;
    }
  }

  /** Once every share is in, sorted: the whole listing in order, in slices. */
  private *together(job: number, state: ShareJob): Generator<Piece> {
    if (!state.ended || state.heard < state.peers + 1) return;
    this.shares.delete(job);
    if (state.failed !== null) {
      yield { job, failed: state.failed };
      return;
    }
    let head: Record<string, unknown>;
    let merged: PackedListing | Keyed[];
    try {
      head = JSON.parse(`${state.envelope}[]${state.tail ?? ""}`) as Record<string, unknown>;
      delete head.ok;
      merged = mergeShares(state.sorted, this.placed);
    } catch (e) {
      yield { job, failed: e instanceof Error ? e.message : String(e) };
      return;
    }
    if (!Array.isArray(merged)) {
      if (merged.count > sliceItems) yield { job, head, packed: merged };
      else yield { job, whole: { ...head, ok: [...listingRows(merged)] } };
    } else if (merged.length <= sliceItems)
      yield { job, whole: { ...head, ok: JSON.parse(listText(merged)) as unknown[] } };
    // Some share could not be packed, so neither can the whole: no second try.
    else yield* textSlices(job, head, merged, false);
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
    else yield* inSlices(job, head, list, true);
  }
}

/**
 * A long listing in order: packed where every item has an entry's shape,
 * else in slices. `told`: whether the page has heard its head already.
 */
function* inSlices(job: number, head: Record<string, unknown>, list: Keyed[], told = false): Generator<Piece> {
  const packer = new ListingPacker();
  for (let at = 0; at < list.length; at += sliceItems)
    if (!packer.add(JSON.parse(listText(list.slice(at, at + sliceItems))) as unknown[])) break;
  const packed = packer.done();
  if (packed) yield { job, head, packed };
  else yield* textSlices(job, head, list, told);
}

/** A long listing in order as slices of its items' texts. `told`: whether the page has heard its head already. */
function* textSlices(job: number, head: Record<string, unknown>, list: Keyed[], told: boolean): Generator<Piece> {
  if (!told) yield { job, head, count: list.length };
  for (let at = 0; at < list.length; at += sliceItems) yield { job, items: listText(list.slice(at, at + sliceItems)) };
}

/** The buffers a piece's message hands over. */
export const transferOf = (piece: Piece): ArrayBuffer[] =>
  "packed" in piece ? packedBuffers(piece.packed) : "sorted" in piece ? shareBuffers(piece.sorted) : [];

/** One listing's shares at one worker; at the lead, the peers' sorted shares too. */
interface ShareJob {
  share: ListShare;
  lead: boolean;
  envelope: string;
  peers: number;
  ended: boolean;
  sorted: SortedShare[];
  tail: string | null;
  failed: string | null;
  /** Sorted shares (or failures) heard so far, this worker's own among them. */
  heard: number;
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
  /** A listing cut into shares: the first rows of each worker, told once all are in. */
  split?: { wanted: number; count: number; firsts: { rows: unknown[]; ats: number[] }[] };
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
  /** The workers a listing is cut among, the first one the lead; null: one worker parses it alone. */
  private pool: ParseWorker[] | null | undefined;
  private nextJob = 1;
  private readonly jobs = new Map<number, Job>();

  /** `shares`: how many workers parse a streamed listing at once. */
  constructor(
    private readonly start: () => ParseWorker | null,
    private readonly shares = 1,
  ) {}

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
    const pool = listing ? this.sharers() : null;
    return pool ? this.split(listing!, pool) : this.whole(listing);
  }

  private whole(listing: ListingTaker | null): TextStream {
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

  /**
   * A listing's text cut into shares of whole items, handed round the pool as
   * they come; a text that is no list answer goes to one worker whole.
   */
  private split(listing: ListingTaker, pool: ParseWorker[]): TextStream {
    let gathered: Uint8Array[] = [];
    let alone: TextStream | null = null;
    let cutter: ItemCutter | null = null;
    let answer: Promise<unknown> = Promise.resolve();
    const job = this.nextJob++;
    let seq = 0;
    const send = (parts: Uint8Array[], last: boolean) => {
      const buffers = [...new Set(parts.map((p) => p.buffer as ArrayBuffer))];
      pool[seq % pool.length].postMessage({ job, seq, parts, last }, buffers);
      seq++;
    };
    const take = (piece: Uint8Array) => {
      const share = cutter!.push(piece);
      if (share) send(share, false);
    };
    const begin = () => {
      const bytes = joined(gathered);
      gathered = [];
      const opening = listHead.exec(new TextDecoder().decode(bytes.subarray(0, headBytes)));
      // A pool that failed meanwhile answers nothing more: the text is parsed as any other then.
      if (!opening || this.pool !== pool) {
        alone = this.whole(listing);
        if (bytes.length > 0) alone.push(bytes as Uint8Array<ArrayBuffer>);
        return;
      }
      answer = new Promise<unknown>((resolve, reject) => {
        const split = { wanted: pool.length, count: 0, firsts: [] };
        this.jobs.set(job, { text: null, head: null, count: 0, items: [], listing, split, resolve, reject });
      });
      // The opening is ASCII: its characters are its bytes.
      const envelope = opening[0].slice(0, -1);
      pool.forEach((w, i) =>
        w.postMessage({ job, share: i === 0 ? "lead" : "peer", envelope, peers: pool.length - 1 }),
      );
      cutter = new ItemCutter();
      take(bytes.subarray(opening[0].length));
    };
    return {
      push: (piece) => {
        if (alone) return alone.push(piece);
        if (cutter) return take(piece);
        gathered.push(piece);
        if (gathered.reduce((n, p) => n + p.length, 0) >= headBytes) begin();
      },
      end: () => {
        if (!alone && !cutter) begin();
        if (alone) return alone.end();
        send(cutter!.end(), true);
        for (const w of pool) w.postMessage({ job, end: true });
        return answer;
      },
    };
  }

  /**
   * Starts the workers a listing's text is parsed by, if not yet: asked when
   * a listing is, so that they are ready when its answer comes (a second or
   * more later for a big folder) instead of starting as it comes, on the
   * page's thread, then held up by the answer's pieces.
   */
  prepare(): void {
    this.sharers();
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

  private sharers(): ParseWorker[] | null {
    if (this.pool !== undefined) return this.pool;
    const lead = this.started();
    this.pool = null;
    if (!lead || this.shares < 2) return null;
    const pool = [lead];
    for (let i = 1; i < this.shares; i++) {
      let peer: ParseWorker | null;
      try {
        peer = this.start();
      } catch {
        break;
      }
      if (!peer) break;
      peer.onmessage = (e) => this.take(e.data);
      peer.onerror = () => this.failed();
      peer.onmessageerror = () => this.failed();
      pool.push(peer);
    }
    if (pool.length > 1) this.pool = pool;
    else for (const peer of pool.slice(1)) peer.terminate();
    return this.pool;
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
    if ("sorted" in piece || "shareFailed" in piece) this.pool?.[0].postMessage(piece, transferOf(piece));
    else if ("failed" in piece) this.finish(piece.job, job).reject(new SyntaxError(piece.failed));
    else if ("whole" in piece) this.finish(piece.job, job).resolve(piece.whole);
    else if ("packed" in piece) this.finish(piece.job, job).resolve({ ...piece.head, ok: listingRows(piece.packed) });
    else if ("head" in piece) {
      job.head = piece.head;
      job.count = piece.count;
    } else if ("firstOf" in piece) {
      this.firstOfShare(job, piece);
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

  /** Once every worker's first rows are in: the smallest of them, in listing order. */
  private firstOfShare(job: Job, piece: { firstOf: string; ats: number[]; count: number }): void {
    const split = job.split;
    if (!split) return;
    try {
      split.firsts.push({ rows: JSON.parse(piece.firstOf) as unknown[], ats: piece.ats });
      split.count += piece.count;
      // No more rows than the first: the whole listing follows at once.
      if (split.firsts.length < split.wanted || split.count <= sliceItems) return;
      // Each worker's first rows come in order: only the first of them all are picked out.
      const rows = firstSorted(
        split.firsts.map((f) => f.rows.map((row, i) => ({ row: row as Keyed, at: f.ats[i] }))),
        sliceItems,
        (a, b) => folderThenName(a.row, b.row) || a.at - b.at,
      );
      job.listing?.firstRows(rows.map((r) => r.row));
    } catch (e) {
      console.error("a listing's first rows failed:", e);
    }
  }

  private finish(id: number, job: Job): Job {
    this.jobs.delete(id);
    return job;
  }

  /** The worker is gone: texts it had not answered are parsed here, and so is every later one. */
  private failed(): void {
    for (const peer of this.pool?.slice(1) ?? []) peer.terminate();
    this.pool = null;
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
