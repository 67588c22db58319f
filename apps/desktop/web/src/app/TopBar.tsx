// The top bar: navigation, the strip of session and workspace tabs, a new-tab
// button and the side panel's buttons. Tabs are dragged onto each other, onto
// workspace tabs, onto panes and onto the strip.
import { useState, type ComponentType } from "react";
import { useCompactLayout, avatarColor, initialOf } from "../ui/platform";
import {
  HistoryIcon,
  HomeIcon,
  MenuIcon,
  NotepadIcon,
  PlusIcon,
  SettingsIcon,
  SidebarIcon,
  WorkspaceIcon,
  type IconProps,
} from "../ui/icons";
import { pageStore, usePage } from "../store";
import { leafIds, maxWorkspaceSessions, workspaceOf } from "../store/splitTree";
import type { DropTarget, SessionTab, WorkspaceEntry } from "../store/types";
import { CloseButton } from "../ui/CloseButton";
import { dragLabelOffsetPx, watchDrag } from "./dragDrop";
import { PopupMenu, type MenuItem } from "../ui/PopupMenu";
import { pressable } from "../ui/pressable";
import { TabScroller } from "../ui/TabScroller";
import { closeSession, closeWorkspaceSessions } from "./sessionActions";
import { SftpPseudoTab, SftpTabRow } from "./SftpTabRow";

const dragHooks = { getStore: () => pageStore.getState(), doc: document };

/** The items of an ungrouped tab's menu: group with another ungrouped tab, or move into a workspace. */
export function tabMenuItems(
  tab: SessionTab,
  ungrouped: readonly SessionTab[],
  workspaces: readonly WorkspaceEntry[],
  store: Pick<ReturnType<typeof pageStore.getState>, "groupIntoWorkspace" | "moveSessionToWorkspace">,
): MenuItem[] {
  return [
    ...ungrouped
      .filter((t) => t.id !== tab.id)
      .map((t) => ({ label: `Group with “${t.title}”`, action: () => store.groupIntoWorkspace(tab.id, t.id) })),
    ...workspaces.map((w) => {
      const count = leafIds(w.root).length;
      return {
        label: `Move to ${w.name} (${count}/${maxWorkspaceSessions})`,
        disabled: count >= maxWorkspaceSessions,
        action: () => store.moveSessionToWorkspace(tab.id, w.id),
      };
    }),
  ];
}

function hoverClass(hover: DropTarget | null, kind: "tab" | "workspace", id: number): string {
  if (!hover || hover.kind !== kind || hover.id !== id) return "";
  return hover.kind === "tab" ? ` drop-${hover.zone}` : " drop-group";
}

function SessionTabButton({
  tab,
  selected,
  ungrouped,
}: {
  tab: SessionTab;
  selected: boolean;
  ungrouped: SessionTab[];
}) {
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const workspaces = usePage((s) => s.workspaces);
  const dragged = usePage((s) => s.dragSessionId === tab.id);
  const hover = usePage((s) => hoverClass(s.dragHover, "tab", tab.id));
  let classes = "session-tab";
  if (selected) classes += " selected";
  if (dragged) classes += " dragged";
  classes += hover;
  const select = () => pageStore.getState().setActive(tab.id);
  return (
    <div
      className={classes}
      data-drop-tab={tab.id}
      {...pressable(select, setMenu)}
      onClick={select}
      onPointerDown={(e) => watchDrag(e, tab.id, dragHooks)}
      onContextMenu={(e) => {
        e.preventDefault();
        setMenu({ x: e.clientX, y: e.clientY });
      }}
    >
      <span className="tab-badge" style={{ background: avatarColor(tab.title) }}>
        <span className={`status-dot status-${tab.status}`} />
        {initialOf(tab.title)}
      </span>
      <span className="tab-title" title={tab.title}>
        {tab.title}
      </span>
      <CloseButton title="Close" onClose={() => closeSession(tab.id)} />
      {menu && (
        <PopupMenu
          x={menu.x}
          y={menu.y}
          items={tabMenuItems(tab, ungrouped, workspaces, pageStore.getState())}
          emptyText="Open another tab first"
          onClose={() => setMenu(null)}
        />
      )}
    </div>
  );
}

function WorkspaceTab({ ws, selected }: { ws: WorkspaceEntry; selected: boolean }) {
  const ids = leafIds(ws.root);
  const alert = usePage((s) =>
    s.sessions.some((t) => ids.includes(t.id) && (t.status === "closed" || t.status === "error")),
  );
  const hover = usePage((s) => hoverClass(s.dragHover, "workspace", ws.id));
  const select = () => pageStore.getState().setActiveWorkspace(ws.id);
  const label = ids.length > 0 ? `${ws.name} (${ids.length})` : ws.name;
  return (
    <div
      className={(selected ? "workspace-tab selected" : "workspace-tab") + hover}
      data-drop-ws={ws.id}
      {...pressable(select)}
      onClick={select}
    >
      <span className="ws-icon">
        <WorkspaceIcon />
      </span>
      <span className="tab-title" title={label}>
        {label}
      </span>
      {alert && <span className="alert-dot" />}
      <CloseButton title="Close workspace (disconnects its sessions)" onClose={() => closeWorkspaceSessions(ws)} />
    </div>
  );
}

/** A top-bar button that shows as active while the side panel shows what it opened. */
function PanelButton({
  title,
  Icon,
  active,
  onClick,
}: {
  title: string;
  Icon: ComponentType<IconProps>;
  active: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      className={active ? "icon-btn active" : "icon-btn"}
      title={title}
      aria-label={title}
      onClick={onClick}
    >
      <Icon />
    </button>
  );
}

export function TopBar() {
  const compact = useCompactLayout();
  const sessions = usePage((s) => s.sessions);
  const workspaces = usePage((s) => s.workspaces);
  const activeId = usePage((s) => s.activeId);
  const mainView = usePage((s) => s.mainView);
  const navOpen = usePage((s) => s.navOpen);
  const settingsOpen = usePage((s) => s.settingsOpen);
  const panelTab = usePage((s) => s.panelTab);
  const sidebarOpen = usePage((s) => s.filesSidebarOpen);
  const { setNavOpen, setMainView, toggleSettings, openPanel, setFilesSidebarOpen } = pageStore.getState();
  const stripHover = usePage((s) => s.dragHover?.kind === "strip");
  const ungrouped = sessions.filter((t) => !workspaceOf(workspaces, t.id));
  const inSession = mainView === "session";
  const noSftpTab = usePage((s) => s.sftpTabs.length === 0);
  const allTabs: MenuItem[] = [
    ...(noSftpTab ? [{ label: "SFTP", action: () => pageStore.getState().addSftpTab() }] : []),
    ...ungrouped.map((t) => ({ label: t.title, action: () => pageStore.getState().setActive(t.id) })),
    ...workspaces.map((w) => ({
      label: `${w.name} (${leafIds(w.root).length})`,
      action: () => pageStore.getState().setActiveWorkspace(w.id),
    })),
  ];

  return (
    <header className="top-bar">
      <div className="top-row">
        {compact && (
          <button
            type="button"
            className="icon-btn"
            title="Menu"
            aria-label="Menu"
            onClick={() => setNavOpen(!navOpen)}
          >
            <MenuIcon />
          </button>
        )}
        <button type="button" className="icon-btn" title="Home" aria-label="Home" onClick={() => setMainView("home")}>
          <HomeIcon />
        </button>
        <div className={stripHover ? "tab-strip drop-strip" : "tab-strip"} data-drop-strip="">
          <TabScroller menuItems={allTabs} selectedKey={inSession ? activeId : null}>
            <SftpPseudoTab />
            {ungrouped.map((tab) => (
              <SessionTabButton
                key={tab.id}
                tab={tab}
                ungrouped={ungrouped}
                selected={tab.id === activeId && inSession}
              />
            ))}
            {workspaces.map((ws) => (
              <WorkspaceTab
                key={ws.id}
                ws={ws}
                selected={inSession && activeId !== null && leafIds(ws.root).includes(activeId)}
              />
            ))}
          </TabScroller>
          <button
            type="button"
            className="icon-btn new-tab"
            title="New tab (open the hosts page to start a connection)"
            aria-label="New tab (open the hosts page to start a connection)"
            onClick={() => setMainView("home")}
          >
            <PlusIcon />
          </button>
        </div>
        <button
          type="button"
          className="icon-btn"
          title="Toggle file sidebar (session view)"
          aria-label="Toggle file sidebar (session view)"
          onClick={() => setFilesSidebarOpen(!sidebarOpen)}
        >
          <SidebarIcon />
        </button>
        <PanelButton
          title="Notepad"
          Icon={NotepadIcon}
          active={settingsOpen && panelTab === "notes"}
          onClick={() => openPanel("notes")}
        />
        <PanelButton
          title="Command history"
          Icon={HistoryIcon}
          active={settingsOpen && panelTab === "history"}
          onClick={() => openPanel("history")}
        />
        <PanelButton title="Settings panel" Icon={SettingsIcon} active={settingsOpen} onClick={toggleSettings} />
      </div>
      <SftpTabRow />
    </header>
  );
}

/** The label that follows the pointer while a tab is dragged. */
export function DragLabel() {
  const pos = usePage((s) => s.dragPos);
  const title = usePage((s) => s.sessions.find((t) => t.id === s.dragSessionId)?.title);
  if (!pos || title === undefined) return null;
  return (
    <div className="drag-label" style={{ left: pos.x + dragLabelOffsetPx, top: pos.y + dragLabelOffsetPx }}>
      {title}
    </div>
  );
}
