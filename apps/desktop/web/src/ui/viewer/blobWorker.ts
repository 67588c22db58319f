// Makes a Blob of a read's pieces handed over (transferred, not copied) as
// they come, once the read ends, and its object URL: registering either
// waits on the browser, which held the page's main thread over 500 ms (the
// Blob) and near 100 ms (the URL) for a 30 MiB image on a busy machine.
// Where the page's bridge names an address for the bytes, it fetches them
// into a Blob itself instead, which the browser fills as they come, so no
// thread of the page copies them.
// It says when it is ready, so that no bytes are handed to a worker that
// failed to load.
import { fetchReadBytes } from "../../api/transport/readBytes";

type BlobRequest =
  | { id: number; piece: Uint8Array<ArrayBuffer> }
  | { id: number; fetch: string }
  | { id: number; end: string }
  | { id: number; drop: true }
  | { revoke: string };

const building = new Map<number, BlobPart[]>();
const fetching = new Map<number, AbortController>();

async function fetchInto(id: number, url: string): Promise<void> {
  const abort = new AbortController();
  fetching.set(id, abort);
  try {
    const blob = await (await fetchReadBytes(url, abort.signal)).blob();
    if (abort.signal.aborted) return;
    building.set(id, [blob]);
    self.postMessage({ id, fetched: true });
  } catch (e) {
    self.postMessage({ id, error: e instanceof Error ? e.message : String(e) });
  } finally {
    fetching.delete(id);
  }
}

self.onmessage = (e: MessageEvent<BlobRequest>) => {
  const m = e.data;
  if ("revoke" in m) return URL.revokeObjectURL(m.revoke);
  if ("fetch" in m) return void fetchInto(m.id, m.fetch);
  if ("piece" in m) {
    const parts = building.get(m.id) ?? [];
    parts.push(m.piece);
    building.set(m.id, parts);
    return;
  }
  const parts = building.get(m.id) ?? [];
  building.delete(m.id);
  fetching.get(m.id)?.abort();
  if ("end" in m) self.postMessage({ id: m.id, url: URL.createObjectURL(new Blob(parts, { type: m.end })) });
};
self.postMessage({ ready: true });
