// The first pages of a PDF document, one canvas each at the container's
// width, drawn again when that width settles on a new value.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../api";
import { pdfPageLimit } from "./fileKind";

const widthSettleMs = 200;

export function PdfPages({ data }: { data: Uint8Array }) {
  const pagesRef = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState<number | null>(null);
  const [rendering, setRendering] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const pass = useRef(0);

  useEffect(() => {
    const el = pagesRef.current;
    if (!el) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const observer = new ResizeObserver(() => {
      clearTimeout(timer);
      timer = setTimeout(() => setWidth(Math.floor(el.clientWidth)), widthSettleMs);
    });
    observer.observe(el);
    return () => {
      clearTimeout(timer);
      observer.disconnect();
    };
  }, []);

  useEffect(() => {
    const container = pagesRef.current;
    if (width === null || width <= 0 || !container) return;
    const mine = ++pass.current;
    const superseded = () => pass.current !== mine;
    void renderPass(container, data, width, superseded, { setRendering, setError, setNotice });
  }, [data, width]);

  // A pass still running when the view goes is superseded.
  useEffect(
    () => () => {
      pass.current++;
    },
    [],
  );

  return (
    <div className="viewer-pdf">
      {rendering && <div className="viewer-hint">rendering…</div>}
      {notice !== null && <div className="viewer-hint">{notice}</div>}
      {error !== null && <div className="connect-error">{error}</div>}
      <div ref={pagesRef} className="viewer-pdf-pages" />
    </div>
  );
}

interface PassView {
  setRendering(on: boolean): void;
  setError(text: string | null): void;
  setNotice(text: string | null): void;
}

async function renderPass(
  container: HTMLElement,
  data: Uint8Array,
  width: number,
  superseded: () => boolean,
  view: PassView,
) {
  view.setError(null);
  view.setNotice(null);
  view.setRendering(true);
  let doc: Awaited<ReturnType<typeof import("./pdfjs").openPdf>> | null = null;
  try {
    const { openPdf } = await import("./pdfjs");
    doc = await openPdf(data);
    const count = Math.min(doc.numPages, pdfPageLimit);
    const ratio = window.devicePixelRatio || 1;
    for (let n = 1; n <= count; n++) {
      if (superseded()) return;
      const page = await doc.getPage(n);
      // Checked again after the wait, so a superseded pass never adds a page.
      if (superseded()) return;
      if (n === 1) container.replaceChildren();
      const viewport = page.getViewport({ scale: (width * ratio) / page.getViewport({ scale: 1 }).width });
      const canvas = document.createElement("canvas");
      canvas.className = "viewer-pdf-page";
      canvas.width = Math.floor(viewport.width);
      canvas.height = Math.floor(viewport.height);
      container.append(canvas);
      await page.render({ canvas, viewport }).promise;
    }
    if (!superseded() && doc.numPages > pdfPageLimit)
      view.setNotice(`showing first ${pdfPageLimit} of ${doc.numPages} pages`);
  } catch (e) {
    if (!superseded()) view.setError(errorText(e));
  } finally {
    void doc?.destroy();
    if (!superseded()) view.setRendering(false);
  }
}
