// An image fitted to the stage, zoomed with the toolbar, the wheel, a pinch
// or a double-click, and panned by dragging.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { doubleClickView, fitView, fitWidthOf, zoomAbout, zoomStep, type View } from "./geometry";

interface Point {
  x: number;
  y: number;
}

const wheelRate = 0.0015;

export function ImageStage({ url, name }: { url: string; name: string }) {
  const stageRef = useRef<HTMLDivElement>(null);
  const [natural, setNatural] = useState<{ w: number; h: number } | null>(null);
  const [stage, setStage] = useState<{ w: number; h: number } | null>(null);
  const [view, setView] = useState<View>(fitView);
  const [pressed, setPressed] = useState(false);
  // Pointers held down on the stage, and the pinch's last distance and midpoint.
  const pointers = useRef(new Map<number, Point>());
  const pinch = useRef<{ distance: number; mid: Point } | null>(null);

  // A hidden copy learns the natural size; an image that does not decode never tells it.
  useEffect(() => {
    const probe = new Image();
    probe.onload = () => setNatural({ w: probe.naturalWidth, h: probe.naturalHeight });
    probe.src = url;
    return () => {
      probe.onload = null;
    };
  }, [url]);

  useEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    const observer = new ResizeObserver(() => setStage({ w: el.clientWidth, h: el.clientHeight }));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  /** A point of the event relative to the stage's centre. */
  const fromCentre = (clientX: number, clientY: number): Point => {
    const r = stageRef.current!.getBoundingClientRect();
    return { x: clientX - (r.left + r.width / 2), y: clientY - (r.top + r.height / 2) };
  };

  useEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      const p = fromCentre(e.clientX, e.clientY);
      setView((v) => zoomAbout(v, v.zoom * Math.exp(-e.deltaY * wheelRate), p.x, p.y));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, []);

  const down = (e: ReactPointerEvent) => {
    e.currentTarget.setPointerCapture(e.pointerId);
    pointers.current.set(e.pointerId, { x: e.clientX, y: e.clientY });
    setPressed(true);
    if (pointers.current.size === 2) {
      const [a, b] = [...pointers.current.values()];
      pinch.current = { distance: Math.hypot(a.x - b.x, a.y - b.y), mid: fromCentre((a.x + b.x) / 2, (a.y + b.y) / 2) };
    }
  };
  const move = (e: ReactPointerEvent) => {
    const last = pointers.current.get(e.pointerId);
    if (!last) return;
    pointers.current.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (pointers.current.size === 1) {
      const dx = e.clientX - last.x;
      const dy = e.clientY - last.y;
      setView((v) => ({ ...v, x: v.x + dx, y: v.y + dy }));
      return;
    }
    const p = pinch.current;
    if (pointers.current.size !== 2 || !p) return;
    const [a, b] = [...pointers.current.values()];
    const distance = Math.hypot(a.x - b.x, a.y - b.y);
    const mid = fromCentre((a.x + b.x) / 2, (a.y + b.y) / 2);
    setView((v) => {
      const zoomed = p.distance > 0 ? zoomAbout(v, v.zoom * (distance / p.distance), p.mid.x, p.mid.y) : v;
      return { ...zoomed, x: zoomed.x + mid.x - p.mid.x, y: zoomed.y + mid.y - p.mid.y };
    });
    pinch.current = { distance, mid };
  };
  const up = (e: ReactPointerEvent) => {
    pointers.current.delete(e.pointerId);
    if (pointers.current.size < 2) pinch.current = null;
    if (pointers.current.size === 0) setPressed(false);
  };

  const fitWidth = natural && stage ? fitWidthOf(stage.w, stage.h, natural.w, natural.h) : 0;
  const width = fitWidth * view.zoom;
  const height = natural && natural.w > 0 ? (width * natural.h) / natural.w : 0;
  const zoomBy = (factor: number) => setView((v) => zoomAbout(v, v.zoom * factor, 0, 0));

  return (
    <div className="viewer-image">
      <div className="viewer-toolbar">
        <button type="button" className="secondary" onClick={() => zoomBy(1 / zoomStep)}>
          −
        </button>
        <button type="button" className="secondary" onClick={() => zoomBy(zoomStep)}>
          +
        </button>
        <button type="button" className="secondary" onClick={() => setView(fitView)}>
          Fit
        </button>
        <span className="viewer-hint viewer-zoom">{`${Math.round(view.zoom * 100)}%`}</span>
      </div>
      <div
        ref={stageRef}
        className={pressed ? "viewer-stage pressed" : "viewer-stage"}
        onPointerDown={down}
        onPointerMove={move}
        onPointerUp={up}
        onPointerCancel={up}
        onDoubleClick={(e) => {
          const p = fromCentre(e.clientX, e.clientY);
          setView((v) => doubleClickView(v, p.x, p.y));
        }}
      >
        {fitWidth > 0 && (
          <img
            src={url}
            alt={name}
            draggable={false}
            style={{
              width,
              height,
              left: `calc(50% - ${width / 2}px + ${view.x}px)`,
              top: `calc(50% - ${height / 2}px + ${view.y}px)`,
            }}
          />
        )}
      </div>
    </div>
  );
}
