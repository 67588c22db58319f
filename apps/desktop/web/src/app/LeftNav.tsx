// One entry per main view; the terminal and SFTP views are reached from the top bar.
import type { ComponentType } from "react";
import {
  BellIcon,
  ForwardIcon,
  KeyIcon,
  ServerIcon,
  SettingsIcon,
  ShieldIcon,
  SnippetIcon,
  type IconProps,
} from "../ui/icons";
import { usePage } from "../store";
import type { MainView } from "../store/types";

const entries: { view: MainView; label: string; Icon: ComponentType<IconProps> }[] = [
  { view: "home", label: "Hosts", Icon: ServerIcon },
  { view: "keys", label: "Keychain", Icon: KeyIcon },
  { view: "knownHosts", label: "Known Hosts", Icon: ShieldIcon },
  { view: "forwards", label: "Port Forwarding", Icon: ForwardIcon },
  { view: "snippets", label: "Snippets", Icon: SnippetIcon },
  { view: "notifications", label: "Notifications", Icon: BellIcon },
  { view: "settings", label: "Settings", Icon: SettingsIcon },
];

export function unreadBadgeText(count: number): string | null {
  if (count <= 0) return null;
  return count > 99 ? "99+" : String(count);
}

export function LeftNav() {
  const mainView = usePage((s) => s.mainView);
  const unread = usePage((s) => s.unreadCount);
  const setMainView = usePage((s) => s.setMainView);
  return (
    <nav className="left-nav">
      {entries.map(({ view, label, Icon }) => {
        const badge = view === "notifications" ? unreadBadgeText(unread) : null;
        return (
          <button
            key={view}
            type="button"
            className={view === mainView ? "nav-entry active" : "nav-entry"}
            onClick={() => setMainView(view)}
          >
            <Icon size={18} />
            <span className="nav-label">{label}</span>
            {badge && <span className="nav-badge">{badge}</span>}
          </button>
        );
      })}
    </nav>
  );
}
