// An image's Blob and object URL are made off the page's main thread:
// Chromium's Blob constructor copies the bytes and registers them with the
// browser before it returns, which held the main thread for over 500 ms for
// a 30 MiB image on a busy machine. A read's pieces go to the worker as they
// arrive (their buffers transferred, so the caller must not use them again),
// so the page's thread never gathers or copies them.

type Answer = { ready: true } | { id: number; url: string };

let ready: Promise<Worker | null> | null = null;
let nextId = 1;
const waiting = new Map<number, { resolve(url: string): void; reject(why: Error): void }>();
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
      waiting.get(m.id)?.resolve(m.url);
      waiting.delete(m.id);
    };
    worker.onerror = () => {
      worker.terminate();
      broken = worker;
      resolve(null);
      for (const w of waiting.values()) w.reject(new Error(failedText));
      waiting.clear();
      ready = Promise.resolve(null);
    };
  });
  return ready;
}

/** An object URL of a Blob built from pieces handed in order as they arrive. */
export interface PiecesUrl {
  /** The next piece, given up by the caller. */
  add(piece: Uint8Array<ArrayBuffer>): void;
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
  const parts: Uint8Array<ArrayBuffer>[] = [];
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
