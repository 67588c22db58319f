// The terminal panes. Every tab has a pane that stays mounted in every view;
// the panes of the shown tree are placed, every other pane is hidden.
import { usePage } from "../store";
import { layoutTree, workspaceOf, type Rect } from "../store/splitTree";
import type { SplitNode } from "../store/types";
import { TerminalView } from "../terminal/TerminalView";

const pct = (f: number) => `${f * 100}%`;

export function SessionArea() {
  const sessions = usePage((s) => s.sessions);
  const workspaces = usePage((s) => s.workspaces);
  const activeId = usePage((s) => s.activeId);
  const mainView = usePage((s) => s.mainView);
  const shownView = mainView === "session";

  const workspace = activeId === null ? undefined : workspaceOf(workspaces, activeId);
  const tree: SplitNode | null = workspace
    ? workspace.root
    : activeId !== null && sessions.some((t) => t.id === activeId)
      ? { kind: "leaf", sessionId: activeId }
      : null;
  const placed: Map<number, Rect> = tree ? layoutTree(tree).leaves : new Map();
  const tiled = workspace !== undefined;

  return (
    <div className="session-area" style={shownView ? undefined : { display: "none" }}>
      {sessions.map((tab) => {
        const rect = placed.get(tab.id);
        const classes = ["pane"];
        if (tiled) classes.push("tiled");
        if (tiled && tab.id === activeId) classes.push("active");
        return (
          <div
            key={tab.id}
            className={classes.join(" ")}
            data-drop-pane={rect ? tab.id : undefined}
            style={rect ? { left: pct(rect.x), top: pct(rect.y), width: pct(rect.w), height: pct(rect.h) } : { display: "none" }}
          >
            <TerminalView sessionId={tab.id} visible={shownView && rect !== undefined} />
          </div>
        );
      })}
    </div>
  );
}
