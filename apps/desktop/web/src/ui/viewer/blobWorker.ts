// Makes a Blob of a read's pieces handed over (transferred, not copied) as
// they come, once the read ends, and its object URL: registering either
// waits on the browser, which held the page's main thread over 500 ms (the
// Blob) and near 100 ms (the URL) for a 30 MiB image on a busy machine.
// It says when it is ready, so that no bytes are handed to a worker that
// failed to load.
type BlobRequest =
  | { id: number; piece: Uint8Array<ArrayBuffer> }
  | { id: number; end: string }
  | { id: number; drop: true }
  | { revoke: string };

const building = new Map<number, Uint8Array<ArrayBuffer>[]>();

self.onmessage = (e: MessageEvent<BlobRequest>) => {
  const m = e.data;
  if ("revoke" in m) return URL.revokeObjectURL(m.revoke);
  if ("piece" in m) {
    const parts = building.get(m.id) ?? [];
    parts.push(m.piece);
    building.set(m.id, parts);
    return;
  }
  const parts = building.get(m.id) ?? [];
  building.delete(m.id);
  if ("end" in m) self.postMessage({ id: m.id, url: URL.createObjectURL(new Blob(parts, { type: m.end })) });
};
self.postMessage({ ready: true });
