// The terminal panes. Every tab has a pane that stays mounted in every view;
// the panes of the shown tree are placed, every other pane is hidden. A shown
// workspace is tiled, with a strip on each pane and dividers between them.
import { useRef, useState, type PointerEvent as ReactPointerEvent, type RefObject } from "react";
import { ReconnectOverlay } from "./restore/ReconnectOverlay";
import { pageStore, usePage } from "../store";
import { layoutTree, workspaceOf, type Divider, type Rect } from "../store/splitTree";
import type { PaneZone, SessionTab, SplitNode, WorkspaceEntry } from "../store/types";
import { TerminalView } from "../views/terminal/TerminalView";
import { watchDrag } from "./dragDrop";
import { dividerRatio, handleStyle } from "./dividers";
import { PopupMenu } from "../ui/PopupMenu";
import { pressable } from "../ui/pressable";
import { closeSession } from "./sessionActions";
import { CloseButton } from "../ui/CloseButton";
import "./sessionArea.css";

const pct = (f: number) => `${f * 100}%`;
const dragHooks = { getStore: () => pageStore.getState(), doc: document };

function PaneStrip({ tab }: { tab: SessionTab }) {
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  return (
    <div
      className="pane-strip"
      title="Drag to rearrange, or onto a workspace tab to move it there"
      // From the keyboard: Enter makes the pane the active one, as a press on it does.
      {...pressable(() => pageStore.getState().setActive(tab.id), setMenu)}
      onPointerDown={(e) => watchDrag(e, tab.id, dragHooks)}
      onContextMenu={(e) => {
        e.preventDefault();
        setMenu({ x: e.clientX, y: e.clientY });
      }}
    >
      <span className={`status-dot inline status-${tab.status}`} />
      <span className="pane-title">{tab.title}</span>
      <CloseButton title="Close session" onClose={() => closeSession(tab.id)} />
      {menu && (
        <PopupMenu
          x={menu.x}
          y={menu.y}
          onClose={() => setMenu(null)}
          items={[
            { label: "Move out of workspace", action: () => pageStore.getState().unGroupSession(tab.id) },
            { label: "Close session", action: () => closeSession(tab.id) },
          ]}
        />
      )}
    </div>
  );
}

/** The translucent mark of where a hovered pane would take the dragged session. */
function DropHighlight({ zone }: { zone: PaneZone }) {
  return <div className={`drop-highlight zone-${zone}`} />;
}

function Pane({
  tab,
  rect,
  tiled,
  grouped,
  active,
  shownView,
  hoverZone,
  layout,
}: {
  tab: SessionTab;
  rect: Rect | undefined;
  tiled: boolean;
  grouped: boolean;
  active: boolean;
  shownView: boolean;
  hoverZone: PaneZone | null;
  /** Names the shown layout: when it changes (a drop, a close), the active pane takes the focus again. */
  layout: unknown;
}) {
  const classes = ["pane"];
  if (tiled) classes.push("tiled");
  if (tiled && active) classes.push("active");
  return (
    <div
      className={classes.join(" ")}
      data-drop-pane={rect ? tab.id : undefined}
      data-session={tab.id}
      style={
        rect ? { left: pct(rect.x), top: pct(rect.y), width: pct(rect.w), height: pct(rect.h) } : { display: "none" }
      }
      onPointerDown={() => {
        if (rect && !active) pageStore.getState().setActive(tab.id);
      }}
    >
      <div className="pane-frame">
        {grouped && <PaneStrip tab={tab} />}
        <div className="pane-body">
          <TerminalView
            sessionId={tab.id}
            visible={shownView && rect !== undefined}
            takesFocus={active}
            focusKey={layout}
          />
          <ReconnectOverlay tab={tab} />
          {hoverZone && <DropHighlight zone={hoverZone} />}
        </div>
      </div>
    </div>
  );
}

function DividerHandle({
  divider,
  workspace,
  area,
}: {
  divider: Divider;
  workspace: WorkspaceEntry;
  area: RefObject<HTMLDivElement | null>;
}) {
  const start = (e: ReactPointerEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const el = area.current;
    if (!el) return;
    const move = (ev: PointerEvent) => {
      const b = el.getBoundingClientRect();
      const box = { x: b.left, y: b.top, w: b.width, h: b.height };
      pageStore
        .getState()
        .setSplitRatio(workspace.id, divider.path, dividerRatio(divider, box, ev.clientX, ev.clientY));
    };
    const end = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
      document.body.classList.remove("resizing");
    };
    document.body.classList.add("resizing");
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
  };
  return (
    <div
      className={`divider divider-${divider.dir}`}
      data-path={divider.path.join("")}
      style={handleStyle(divider)}
      onPointerDown={start}
    />
  );
}

export function SessionArea() {
  const sessions = usePage((s) => s.sessions);
  const workspaces = usePage((s) => s.workspaces);
  const activeId = usePage((s) => s.activeId);
  const mainView = usePage((s) => s.mainView);
  const hover = usePage((s) => s.dragHover);
  const areaRef = useRef<HTMLDivElement>(null);
  const shownView = mainView === "session";

  const workspace = activeId === null ? undefined : workspaceOf(workspaces, activeId);
  const tree: SplitNode | null = workspace
    ? workspace.root
    : activeId !== null && sessions.some((t) => t.id === activeId)
      ? { kind: "leaf", sessionId: activeId }
      : null;
  const { leaves, dividers } = tree ? layoutTree(tree) : { leaves: new Map<number, Rect>(), dividers: [] };
  const tiled = workspace !== undefined;

  return (
    <div className="session-area" ref={areaRef} style={shownView ? undefined : { display: "none" }}>
      {sessions.map((tab) => (
        <Pane
          key={tab.id}
          tab={tab}
          rect={leaves.get(tab.id)}
          tiled={tiled}
          grouped={workspaceOf(workspaces, tab.id) !== undefined}
          active={tab.id === activeId}
          shownView={shownView}
          hoverZone={hover?.kind === "pane" && hover.id === tab.id ? hover.zone : null}
          layout={workspace ? workspace.root : activeId}
        />
      ))}
      {shownView &&
        workspace &&
        dividers.map((d) => <DividerHandle key={d.path.join("")} divider={d} workspace={workspace} area={areaRef} />)}
    </div>
  );
}
