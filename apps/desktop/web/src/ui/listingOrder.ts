// A listing and its orders on the page: the listing order is worked out as
// the listing's pieces come, and an order for another key once asked for;
// for a large listing on a worker (orderWorker.ts), which the page hands
// copies of the pieces, so that its thread keeps answering while a million
// names are put in order; for a small one here, at once.
import type { Listing, ListingPiece, PieceTaker } from "../api";
import { keyedOrder, nameOrderOf, ranksOf, type RowKey } from "./rowOrders";

/** From this many rows on, an order is worked out on the worker. */
export const onWorkerFrom = 20_000;

/** A result at once, or one still being worked out; a cancelled one never settles. */
export type Ordered<T> = { done: T } | { pending: Promise<T>; cancel: () => void };

/** What the page sends the worker. */
export type OrderJob =
  | { job: number; piece: ArrayBuffer }
  | { job: number; end: true }
  | { job: number; keyed: { key: RowKey; ascending: boolean; pieces: ArrayBuffer[]; rank: Uint32Array } }
  | { job: number; cancel: true };
/** What the worker answers. */
export type OrderDone = { job: number; order: Uint32Array } | { job: number; failed: string };

/** The part of a Worker the orders use. */
export interface OrderWorker {
  postMessage(job: OrderJob, transfer?: Transferable[]): void;
  onmessage: ((e: { data: OrderDone }) => void) | null;
  onerror: ((e: unknown) => void) | null;
  terminate(): void;
}

function startWorker(): OrderWorker | null {
  if (typeof Worker === "undefined") return null;
  return new Worker(new URL("./orderWorker.ts", import.meta.url), { type: "module" }) as unknown as OrderWorker;
}

/** The one worker, started at the first large listing; its jobs by number. */
class Orders {
  /** undefined: not started; null: none runs here, or it failed. */
  private worker: OrderWorker | null | undefined;
  private nextJob = 1;
  private readonly waiting = new Map<number, { resolve: (o: Uint32Array) => void; reject: (e: Error) => void }>();

  constructor(private readonly start: () => OrderWorker | null) {}

  /** A new job's number and its answer, or null where no worker runs. */
  open(): { job: number; answer: Promise<Uint32Array> } | null {
    const worker = this.started();
    if (!worker) return null;
    const job = this.nextJob++;
    const answer = new Promise<Uint32Array>((resolve, reject) => this.waiting.set(job, { resolve, reject }));
    return { job, answer };
  }

  post(job: OrderJob): void {
    this.worker?.postMessage(job);
  }

  /** Drops a job: its answer never settles. */
  cancel(job: number): void {
    if (this.waiting.delete(job)) this.post({ job, cancel: true });
  }

  private started(): OrderWorker | null {
    if (this.worker !== undefined) return this.worker;
    try {
      this.worker = this.start();
    } catch {
      this.worker = null;
    }
    if (this.worker) {
      this.worker.onmessage = ({ data }) => this.done(data);
      this.worker.onerror = () => this.failed();
    }
    return this.worker;
  }

  private done(data: OrderDone): void {
    const waiting = this.waiting.get(data.job);
    if (!waiting) return;
    this.waiting.delete(data.job);
    if ("order" in data) waiting.resolve(data.order);
    else waiting.reject(new Error(data.failed));
  }

  /** The worker is gone: its jobs fail, and orders are worked out here from now on. */
  private failed(): void {
    this.worker?.terminate();
    this.worker = null;
    for (const w of this.waiting.values()) w.reject(new Error("the order worker stopped"));
    this.waiting.clear();
  }
}

let orders = new Orders(startWorker);

/** For tests: the worker the orders start. */
export function setOrderWorker(start: () => OrderWorker | null): void {
  orders = new Orders(start);
}

const never = new Promise<never>(() => {});

/**
 * The listing order of a listing whose pieces are still coming, worked out
 * as they come: once the listing has as many rows as the worker takes, its
 * pieces go there.
 */
export class NameOrderAsItComes {
  private readonly pieces: ListingPiece[] = [];
  private count = 0;
  private job: { job: number; answer: Promise<Uint32Array> } | null = null;
  private cancelled = false;

  add(piece: ListingPiece): void {
    if (this.cancelled) return;
    this.pieces.push(piece);
    this.count += piece.count;
    if (!this.job && this.count >= onWorkerFrom) {
      this.job = orders.open();
      if (this.job) for (const p of this.pieces) orders.post({ job: this.job.job, piece: p.buffer });
    } else if (this.job) orders.post({ job: this.job.job, piece: piece.buffer });
  }

  /** The order of `listing`, whose pieces were all added. */
  done(listing: Listing): Promise<Uint32Array> {
    if (this.cancelled) return never;
    if (!this.job) return Promise.resolve(nameOrderOf(listing));
    orders.post({ job: this.job.job, end: true });
    // Should the worker fail, the order is worked out here.
    return this.job.answer.catch(() => nameOrderOf(listing));
  }

  cancel(): void {
    this.cancelled = true;
    if (this.job) orders.cancel(this.job.job);
  }
}

/** The order of `listing` by `key` (its listing order `byName` given). */
export function orderBy(listing: Listing, byName: Uint32Array, key: RowKey, ascending: boolean): Ordered<Uint32Array> {
  const rank = ranksOf(byName);
  const here = () => keyedOrder(listing, rank, key, ascending);
  const opened = listing.count >= onWorkerFrom ? orders.open() : null;
  if (!opened) return { done: here() };
  const pieces = listing.pieces.map((p) => p.buffer);
  orders.post({ job: opened.job, keyed: { key, ascending, pieces, rank } });
  let cancelled = false;
  const pending = opened.answer.catch(() => (cancelled ? never : here()));
  return {
    pending,
    cancel: () => {
      cancelled = true;
      orders.cancel(opened.job);
    },
  };
}

/** How often the count of a listing's entries so far is told while it arrives. */
export const countEveryMs = 250;

/** A listing with its listing order. */
export interface OrderedListing {
  listing: Listing;
  byName: Uint32Array;
}

/**
 * A listing asked for by `list`, with its listing order worked out as its
 * pieces come. `onCount` is told how many entries have come, at most every
 * `countEveryMs`, and the whole count once the listing is in, while it is
 * put in order. Once cancelled, nothing more is told and the answer never
 * settles.
 */
export function listInOrder(
  list: (onPiece: PieceTaker) => Promise<Listing>,
  onCount: (count: number) => void,
): { ordered: Promise<OrderedListing>; cancel: () => void } {
  const order = new NameOrderAsItComes();
  let cancelled = false;
  let told = -Infinity;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let count = 0;
  const tell = () => {
    timer = null;
    told = performance.now();
    if (!cancelled) onCount(count);
  };
  const stop = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const onPiece: PieceTaker = (piece, soFar) => {
    if (cancelled) return;
    order.add(piece);
    count = soFar;
    if (timer !== null) return;
    const wait = told + countEveryMs - performance.now();
    if (wait <= 0) tell();
    else timer = setTimeout(tell, wait);
  };
  const ordered = list(onPiece).then(
    async (listing) => {
      stop();
      if (count > 0) tell();
      const byName = await order.done(listing);
      return cancelled ? never : { listing, byName };
    },
    (e: unknown) => {
      stop();
      order.cancel();
      return cancelled ? never : Promise.reject(e instanceof Error ? e : new Error(String(e)));
    },
  );
  return {
    ordered,
    cancel: () => {
      cancelled = true;
      stop();
      order.cancel();
    },
  };
}
