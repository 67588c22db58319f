// The top bar: navigation, the strip of session tabs, a new-tab button.
import { useCompactLayout, avatarColor, initialOf } from "../platform";
import { HomeIcon, MenuIcon, PlusIcon, SettingsIcon } from "../icons/icons";
import { usePage } from "../store";
import { workspaceOf } from "../store/splitTree";
import type { SessionTab } from "../store/types";
import { closeSession } from "./sessionActions";

function SessionTabButton({ tab, selected }: { tab: SessionTab; selected: boolean }) {
  const setActive = usePage((s) => s.setActive);
  return (
    <div
      className={selected ? "session-tab selected" : "session-tab"}
      data-drop-tab={tab.id}
      onClick={() => setActive(tab.id)}
    >
      <span className="tab-badge" style={{ background: avatarColor(tab.title) }}>
        <span className={`status-dot status-${tab.status}`} />
        {initialOf(tab.title)}
      </span>
      <span className="tab-title">{tab.title}</span>
      <button
        type="button"
        className="tab-close"
        title="Close"
        onClick={(e) => {
          e.stopPropagation();
          closeSession(tab.id);
        }}
      >
        ×
      </button>
    </div>
  );
}

export function TopBar() {
  const compact = useCompactLayout();
  const sessions = usePage((s) => s.sessions);
  const workspaces = usePage((s) => s.workspaces);
  const activeId = usePage((s) => s.activeId);
  const mainView = usePage((s) => s.mainView);
  const navOpen = usePage((s) => s.navOpen);
  const setNavOpen = usePage((s) => s.setNavOpen);
  const setMainView = usePage((s) => s.setMainView);
  const settingsOpen = usePage((s) => s.settingsOpen);
  const toggleSettings = usePage((s) => s.toggleSettings);
  const ungrouped = sessions.filter((t) => !workspaceOf(workspaces, t.id));

  return (
    <header className="top-bar">
      <div className="top-row">
        {compact && (
          <button type="button" className="icon-btn" title="Menu" aria-label="Menu" onClick={() => setNavOpen(!navOpen)}>
            <MenuIcon />
          </button>
        )}
        <button type="button" className="icon-btn" title="Home" aria-label="Home" onClick={() => setMainView("home")}>
          <HomeIcon />
        </button>
        <div className="tab-strip" data-drop-strip="">
          {ungrouped.map((tab) => (
            <SessionTabButton key={tab.id} tab={tab} selected={tab.id === activeId && mainView === "session"} />
          ))}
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
          className={settingsOpen ? "icon-btn active" : "icon-btn"}
          title="Settings panel"
          aria-label="Settings panel"
          onClick={toggleSettings}
        >
          <SettingsIcon />
        </button>
      </div>
    </header>
  );
}
