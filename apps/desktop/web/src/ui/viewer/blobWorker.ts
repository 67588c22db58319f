// Makes one Blob of bytes handed over (transferred, not copied) and hands it
// back: the page's main thread then only names it. It says when it is ready,
// so that no bytes are handed to a worker that failed to load.
interface Request {
  id: number;
  bytes: Uint8Array<ArrayBuffer>;
  type: string;
}

self.onmessage = (e: MessageEvent<Request>) => {
  const { id, bytes, type } = e.data;
  self.postMessage({ id, blob: new Blob([bytes], { type }) });
};
self.postMessage({ ready: true });
