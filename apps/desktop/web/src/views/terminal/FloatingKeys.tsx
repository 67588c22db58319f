// The on-screen keys as a cluster floating over the terminal, against the
// left or right edge; it is moved by its handle and folds into one ball.
import { useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent, type RefObject } from "react";
import { pageStore, usePage } from "../../store";
import { dragPlace, storedPlace, type Point } from "./floatPosition";
import { KeyButton, keyItemKey } from "./KeyButton";
import { clusterKeys } from "./keyLayout";
import { holdFocus } from "./useKeyActions";
import "./onScreenKeys.css";

const edgePx = 8;

export function FloatingKeys({ area }: { area: RefObject<HTMLElement | null> }) {
  const activeId = usePage((s) => s.activeId);
  const kbdKeys = usePage((s) => s.kbdKeys);
  const custom = usePage((s) => s.kbdCustom);
  const pos = usePage((s) => s.kbdFloatPos);
  const collapsed = usePage((s) => s.kbdFloatCollapsed);
  const ref = useRef<HTMLDivElement>(null);
  const [dragAt, setDragAt] = useState<Point | null>(null);
  if (activeId === null) return null;

  const startDrag = (e: ReactPointerEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const el = ref.current;
    const areaEl = area.current;
    if (!el || !areaEl) return;
    const box = el.getBoundingClientRect();
    const areaBox = areaEl.getBoundingClientRect();
    const areaSize = { width: areaBox.width, height: areaBox.height };
    const size = { width: box.width, height: box.height };
    const grab = { left: e.clientX - box.left, top: e.clientY - box.top };
    let at: Point = { left: box.left - areaBox.left, top: box.top - areaBox.top };
    const move = (ev: PointerEvent) => {
      at = dragPlace({ left: ev.clientX - areaBox.left, top: ev.clientY - areaBox.top }, grab, areaSize, size);
      setDragAt(at);
    };
    const end = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
      pageStore.getState().setKbdFloatPos(storedPlace(at, size, areaSize));
      setDragAt(null);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
  };

  const style: CSSProperties = dragAt
    ? { left: dragAt.left, top: dragAt.top }
    : { [pos.side]: edgePx, top: `${pos.y * 100}%`, transform: "translateY(-50%)" };

  if (collapsed)
    return (
      <div className="floating-keys collapsed" ref={ref} style={style}>
        <button
          type="button"
          className="fk-ball"
          title="Show shortcut keys"
          onPointerDown={holdFocus}
          onClick={() => pageStore.getState().setKbdFloatCollapsed(false)}
        >
          ⌘
        </button>
      </div>
    );
  return (
    <div className={dragAt ? "floating-keys dragging" : "floating-keys"} ref={ref} style={style}>
      <div className="fk-tools">
        <button type="button" className="fk-handle" title="Drag to move" onPointerDown={startDrag}>
          ⠿
        </button>
        <button
          type="button"
          className="fk-collapse"
          title="Collapse"
          onPointerDown={holdFocus}
          onClick={() => pageStore.getState().setKbdFloatCollapsed(true)}
        >
          –
        </button>
      </div>
      <div className="fk-grid">
        {clusterKeys(kbdKeys, custom).map((item) => (
          <KeyButton key={keyItemKey(item)} item={item} />
        ))}
      </div>
    </div>
  );
}
