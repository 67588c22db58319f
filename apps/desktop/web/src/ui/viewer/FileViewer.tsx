// The modal previewer of one file on a server or on the local disk. It reads
// a bounded part of the file and shows it by the kind its name gives; it
// never changes the file.
import { useEffect, useRef, useState, type MutableRefObject, type PointerEvent as ReactPointerEvent } from "react";
import { api } from "../../api";
import { usePage } from "../../store";
import { FileName } from "../FileName";
import { formatSize, shownName } from "../fileText";
import { MarkdownBlock } from "../MarkdownBlock";
import { useLayer } from "../layers";
import { isTouchPlatform } from "../platform";
import { sftpCssVars } from "../themes";
import { type PiecesUrl, piecesUrl, revokeUrl } from "./blobMaker";
import { extensionOf, fileKind, textReadCap } from "./fileKind";
import { resizedBox } from "./geometry";
import { ImageStage } from "./ImageStage";
import { fileReads, loadFile, type LoadState, type ViewerTarget } from "./load";
import { PdfPages } from "./PdfPages";
import { CsvTable, HeadTailTable, TextBlock } from "./TextBlocks";
import "./viewer.css";

export type { ViewerTarget } from "./load";

export interface FileViewerProps {
  target: ViewerTarget | null;
  onClose: () => void;
}

/** Nothing without a target; each opening starts afresh (size, maximize, load). */
export function FileViewer({ target, onClose }: FileViewerProps) {
  return target ? <ViewerWindow target={target} onClose={onClose} /> : null;
}

function ViewerBody({ state, target, size }: { state: LoadState; target: ViewerTarget; size: number | null }) {
  const { name } = target.entry;
  const kind = fileKind(name);
  switch (state.phase) {
    case "loading":
      return <div className="viewer-hint viewer-pad">loading…</div>;
    case "error":
      return <div className="connect-error viewer-pad">{state.error}</div>;
    case "tooLarge":
      return (
        <div className="viewer-hint viewer-pad">{`File is too large to preview (${formatSize(size)}). Download it to view.`}</div>
      );
    case "binary":
      return <div className="viewer-hint viewer-pad">Binary file, preview unavailable.</div>;
    case "headTail":
      return <HeadTailTable head={state.head} tail={state.tail} />;
    case "blob":
      return kind === "image" ? (
        <ImageStage url={state.url} name={name} />
      ) : (
        <iframe className="viewer-html" src={state.url} sandbox="" title={name} />
      );
    case "pdf":
      return <PdfPages data={state.data} />;
    case "text":
      return (
        <>
          {state.truncated && (
            <div className="hint viewer-banner">{`File truncated to ${formatSize(textReadCap)}.`}</div>
          )}
          {kind === "markdown" ? (
            <MarkdownBlock className="viewer-markdown" text={state.text} />
          ) : kind === "csv" ? (
            <CsvTable text={state.text} />
          ) : (
            <TextBlock text={state.text} json={extensionOf(name) === "json"} />
          )}
        </>
      );
  }
}

/** The load state of the target; a new path or session starts a new load, shown as "loading" until it ends. */
function useLoad(target: ViewerTarget, setSize: (n: number | null) => void, urls: MutableRefObject<string[]>) {
  const { path } = target.entry;
  const { sessionId } = target;
  const key = `${sessionId ?? "local"}:${path}`;
  const [loaded, setLoaded] = useState<{ key: string; state: LoadState } | null>(null);
  useEffect(() => {
    let live = true;
    // An address made after the viewer closed is revoked at once, and a
    // read still coming lets go of its pieces: the viewer's own revoking
    // has already run.
    const kept = (url: string) => {
      if (live) urls.current.push(url);
      else revokeUrl(url);
      return url;
    };
    const unfinished = new Set<PiecesUrl>();
    const hooks = {
      onSize: (n: number | null) => {
        if (live) setSize(n);
      },
      makeUrl: (text: string, type: string) => Promise.resolve(kept(URL.createObjectURL(new Blob([text], { type })))),
      piecesUrl: (type: string): PiecesUrl => {
        const pieces = piecesUrl(type);
        unfinished.add(pieces);
        return {
          add: (piece: Uint8Array<ArrayBuffer>) => pieces.add(piece),
          fromAddress: (url: string, signal: AbortSignal) => pieces.fromAddress(url, signal),
          drop: () => {
            unfinished.delete(pieces);
            pieces.drop();
          },
          finish: async () => {
            const url = await pieces.finish();
            unfinished.delete(pieces);
            return kept(url);
          },
        };
      },
    };
    void loadFile(target, fileReads(api, target), hooks).then((state) => {
      if (live) setLoaded({ key, state });
    });
    return () => {
      live = false;
      for (const pieces of unfinished) pieces.drop();
    };
    // The key names the path and the session; the rest of the target is read when a load starts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return loaded?.key === key ? loaded.state : { phase: "loading" as const };
}

function ViewerWindow({ target, onClose }: { target: ViewerTarget; onClose: () => void }) {
  const sftpThemeId = usePage((s) => s.sftpThemeId);
  const [size, setSize] = useState<number | null>(target.entry.size);
  const [maximized, setMaximized] = useState(false);
  const [box, setBox] = useState<{ width: number; height: number } | null>(null);
  const urls = useRef<string[]>([]);
  const boxRef = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; y: number; width: number; height: number } | null>(null);
  const state = useLoad(target, setSize, urls);

  useEffect(() => () => urls.current.forEach(revokeUrl), []);

  // Escape closes it wherever the focus is in the page (a frame's keys stay in the frame).
  useLayer(boxRef, { kind: "dialog", onEscape: onClose });

  const startResize = (e: ReactPointerEvent) => {
    const el = boxRef.current;
    if (!el) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture(e.pointerId);
    const r = el.getBoundingClientRect();
    drag.current = { x: e.clientX, y: e.clientY, width: r.width, height: r.height };
  };
  const moveResize = (e: ReactPointerEvent) => {
    const d = drag.current;
    if (!d) return;
    setBox(resizedBox(d, e.clientX - d.x, e.clientY - d.y, { width: window.innerWidth, height: window.innerHeight }));
  };
  const endResize = () => {
    drag.current = null;
  };

  const classes = ["viewer-modal"];
  if (isTouchPlatform) classes.push("fullscreen");
  else if (maximized) classes.push("maximized");
  const style = !isTouchPlatform && !maximized && box ? { width: box.width, height: box.height } : undefined;
  const { name, path } = target.entry;

  return (
    <div className="modal-backdrop viewer-backdrop" style={sftpCssVars(sftpThemeId)} onClick={onClose}>
      <div
        ref={boxRef}
        className={classes.join(" ")}
        role="dialog"
        aria-modal
        tabIndex={-1}
        style={style}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="viewer-header">
          <span className="viewer-title" title={shownName(path)}>
            <FileName name={name} />
          </span>
          <span className="viewer-size">{formatSize(size)}</span>
          {!isTouchPlatform && (
            <button
              type="button"
              className="secondary viewer-maximize"
              title={maximized ? "Restore" : "Maximize"}
              aria-label={maximized ? "Restore" : "Maximize"}
              onClick={() => setMaximized(!maximized)}
            >
              {maximized ? "❐" : "⛶"}
            </button>
          )}
          <button type="button" className="secondary viewer-close" title="Close" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </div>
        <div className="viewer-body">
          <ViewerBody state={state} target={target} size={size} />
        </div>
        {isTouchPlatform && (
          <div className="viewer-footer">
            <button type="button" className="secondary viewer-close-bottom" onClick={onClose}>
              Close
            </button>
          </div>
        )}
        {!isTouchPlatform && !maximized && (
          <div
            className="viewer-resize-handle"
            onPointerDown={startResize}
            onPointerMove={moveResize}
            onPointerUp={endResize}
            onPointerCancel={endResize}
          />
        )}
      </div>
    </div>
  );
}
