// Blobs of large previews are made off the page's main thread: Chromium's
// Blob constructor copies the bytes and registers them with the browser
// before it returns, which held the main thread for over 500 ms for a 30 MiB
// image on a busy machine. The worker is given the bytes (their buffer is
// transferred, so the caller must not use them again).

/** Below this, a Blob is made where it is asked for. */
export const blobInWorkerFrom = 1 << 20;

let ready: Promise<Worker | null> | null = null;
let nextId = 1;
const waiting = new Map<number, { resolve(blob: Blob): void; reject(why: string): void }>();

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
    worker.onmessage = (e: MessageEvent<{ ready?: true; id: number; blob: Blob }>) => {
      if (e.data.ready) return resolve(worker);
      waiting.get(e.data.id)?.resolve(e.data.blob);
      waiting.delete(e.data.id);
    };
    worker.onerror = () => {
      worker.terminate();
      resolve(null);
      for (const w of waiting.values()) w.reject("could not prepare the preview");
      waiting.clear();
      ready = Promise.resolve(null);
    };
  });
  return ready;
}

/** A Blob of `bytes` (given up by the caller) or of a text. */
export async function makeBlob(bytes: Uint8Array<ArrayBuffer> | string, type: string): Promise<Blob> {
  if (typeof bytes === "string" || bytes.length < blobInWorkerFrom) return new Blob([bytes], { type });
  const worker = await blobWorker();
  if (!worker) return new Blob([bytes], { type });
  const id = nextId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    worker.postMessage({ id, bytes, type }, [bytes.buffer]);
  });
}
