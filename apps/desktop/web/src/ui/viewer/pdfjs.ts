// PDF.js with its worker, packaged with the page. Imported on demand only,
// so neither is fetched before the first PDF is shown.
import * as pdfjs from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";

if (!pdfjs.GlobalWorkerOptions.workerSrc) pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;

/** Opens a document from its bytes (a copy: the library takes the buffer it is given). */
export function openPdf(data: Uint8Array) {
  return pdfjs.getDocument({ data: data.slice(), isEvalSupported: false }).promise;
}
