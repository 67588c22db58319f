// An image's Blob and object URL are made off the page's main thread:
// Chromium's Blob constructor copies the bytes and registers them with the
// browser before it returns, which held the main thread for over 500 ms for
// a 30 MiB image on a busy machine. A read's pieces go to the worker as they
// arrive (their buffers transferred, so the caller must not use them again),
// so the page's thread never gathers or copies them; or the worker fetches
// them into a Blob from the address the bridge names for them.
import { fetchReadBytes } from "../../api/transport/readBytes";

type Answer =
  { ready: true } | { id: number; url: string } | { id: number; fetched: true } | { id: number; error: string };

let ready: Promise<Worker | null> | null = null;
let nextId = 1;
const waiting = new Map<number, { resolve(url: string): void; reject(why: Error): void }>();
/** Fetches in the worker, by read. */
const fetches = new Map<number, { resolve(): void; reject(why: Error): void }>();
const failedText = "could not prepare the preview";
/** A worker that failed: what was handed to it is lost. */
let broken: Worker | null = null;

/** The worker once it has loaded, started on first use; null where none runs (the Blob is then made here). */
function blobWorker(): Promise<Worker | null> {
  ready ??= new Promise((resolve) => {
    if (typeof Worker === "undefined") return resolve(null);
    let worker: Worker;
    try {
      worker = new Worker(new URL("./blobWorker.ts", import.meta.url), { type: "module" });
    } catch {
      return resolve(null);
    }
    worker.onmessage = (e: MessageEvent<Answer>) => {
      const m = e.data;
      if ("ready" in m) return resolve(worker);
      if ("url" in m) {
        waiting.get(m.id)?.resolve(m.url);
        waiting.delete(m.id);
        return;
      }
      const f = fetches.get(m.id);
      fetches.delete(m.id);
      if ("error" in m) f?.reject(new Error(m.error));
      else f?.resolve();
    };
    worker.onerror = () => {
      worker.terminate();
      broken = worker;
      resolve(null);
      for (const w of [...waiting.values(), ...fetches.values()]) w.reject(new Error(failedText));
      waiting.clear();
      fetches.clear();
      ready = Promise.resolve(null);
    };
  });
  return ready;
}

/** An object URL of a Blob built from pieces handed in order as they arrive. */
export interface PiecesUrl {
  /** The next piece, given up by the caller. */
  add(piece: Uint8Array<ArrayBuffer>): void;
  /** All the bytes, fetched from `url` (a read's address) instead of added; settles once they have come. */
  fromAddress(url: string, signal: AbortSignal): Promise<void>;
  /** The address of every piece added, for revokeUrl once it is not needed. */
  finish(): Promise<string>;
  /** Lets go of the pieces added and those to come (the read failed, or its viewer closed). */
  drop(): void;
}

/** Addresses the worker made, which it revokes. */
const workerUrls = new Set<string>();

export function revokeUrl(url: string): void {
  if (!workerUrls.delete(url)) return URL.revokeObjectURL(url);
  void blobWorker().then((w) => w?.postMessage({ revoke: url }));
}

export function piecesUrl(type: string): PiecesUrl {
  const id = nextId++;
  // Pieces wait here until the worker has loaded (or turned out to be missing).
  let queued: Uint8Array<ArrayBuffer>[] | null = [];
  let worker: Worker | null = null;
  const parts: BlobPart[] = [];
  let dropped = false;
  const send = (piece: Uint8Array<ArrayBuffer>) => {
    if (dropped) return;
    if (worker) worker.postMessage({ id, piece }, [piece.buffer]);
    else parts.push(piece);
  };
  const started = blobWorker().then((w) => {
    worker = w;
    const early = queued ?? [];
    queued = null;
    for (const piece of early) send(piece);
  });
  return {
    add(piece) {
      if (dropped) return;
      if (queued) queued.push(piece);
      else send(piece);
    },
    async fromAddress(url, signal) {
      await started;
      if (dropped) throw new Error(failedText);
      if (!worker) {
        parts.push(await (await fetchReadBytes(url, signal)).blob());
        return;
      }
      const w = worker;
      if (w === broken) throw new Error(failedText);
      await new Promise<void>((resolve, reject) => {
        fetches.set(id, { resolve, reject });
        w.postMessage({ id, fetch: url });
        signal.addEventListener("abort", () => w.postMessage({ id, drop: true }), { once: true });
      });
    },
    async finish() {
      await started;
      // A dropped read makes no address: nothing would revoke it.
      if (dropped) throw new Error(failedText);
      if (!worker) return URL.createObjectURL(new Blob(parts, { type }));
      const w = worker;
      if (w === broken) throw new Error(failedText);
      const url = await new Promise<string>((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        w.postMessage({ id, end: type });
      });
      workerUrls.add(url);
      return url;
    },
    drop() {
      dropped = true;
      queued = [];
      parts.length = 0;
      void started.then(() => worker?.postMessage({ id, drop: true }));
    },
  };
}
