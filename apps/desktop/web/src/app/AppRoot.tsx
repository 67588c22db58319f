// The frame around every view, and the page-wide listeners and timers.
import "./frame.css";
import { useEffect, useRef } from "react";
import { api, errorText, events } from "../api";
import { FilesSidebar } from "../views/filesSidebar/FilesSidebar";
import { ForwardsView } from "../views/forwards/ForwardsView";
import { HostsView } from "../views/hosts/HostsView";
import { KeychainView } from "../views/keychain/KeychainView";
import { KnownHostsView } from "../views/knownHosts/KnownHostsView";
import { NotificationsView } from "../views/notifications/NotificationsView";
import { SettingsView } from "../views/settings/SettingsView";
import { SftpTabsHost } from "../views/sftp/SftpTabsHost";
import { SnippetsView } from "../views/snippets/SnippetsView";
import { FloatingKeys } from "../views/terminal/FloatingKeys";
import { KeyBar } from "../views/terminal/KeyBar";
import { isTouchPlatform, useCompactLayout, useRealTouchDevice } from "../ui/platform";
import { useEvent } from "../ui/useEvent";
import { SidePanel } from "../views/panel/SidePanel";
import { HostKeyPromptDialog } from "./HostKeyPromptDialog";
import { pageStore, usePage } from "../store";
import type { MainView } from "../store/types";
import { LeftNav } from "./LeftNav";
import { SessionArea } from "./SessionArea";
import { restoreDeps } from "./restore/deps";
import { restoreOnStart } from "./restore/sessionRestore";
import { DragLabel, TopBar } from "./TopBar";

export const unreadPollMs = 60_000;

const logFailure = (what: string) => (e: unknown) => console.error(`${what} failed:`, errorText(e));

function refreshLists() {
  const s = pageStore.getState();
  s.refreshHosts().catch(logFailure("refreshHosts"));
  s.refreshKeys().catch(logFailure("refreshKeys"));
  s.refreshSnippets().catch(logFailure("refreshSnippets"));
}

function askUnreadCount(onFailure: () => void = () => {}) {
  api.notifications
    .unreadCount()
    .then((n) => pageStore.getState().setUnreadCount(n))
    .catch(onFailure);
}

function useUnreadPolling(loggedIn: boolean) {
  useEffect(() => {
    if (!loggedIn) return;
    askUnreadCount();
    const timer = setInterval(() => askUnreadCount(), unreadPollMs);
    return () => clearInterval(timer);
  }, [loggedIn]);
}

/** On touch platforms the on-screen keyboard's height is kept in --keyboard-height. */
function useKeyboardHeight() {
  useEffect(() => {
    const vv = window.visualViewport;
    if (!isTouchPlatform || !vv) return;
    const root = document.documentElement;
    const update = () => {
      const height = Math.max(0, window.innerHeight - vv.height - vv.offsetTop);
      root.style.setProperty("--keyboard-height", `${height}px`);
      window.dispatchEvent(new Event("resize"));
    };
    vv.addEventListener("resize", update);
    vv.addEventListener("scroll", update);
    update();
    return () => {
      vv.removeEventListener("resize", update);
      vv.removeEventListener("scroll", update);
      root.style.setProperty("--keyboard-height", "0px");
    };
  }, []);
}

function MainContent({ view }: { view: MainView }) {
  switch (view) {
    case "home":
      return <HostsView />;
    case "keys":
      return <KeychainView />;
    case "knownHosts":
      return <KnownHostsView />;
    case "forwards":
      return <ForwardsView />;
    case "snippets":
      return <SnippetsView />;
    case "notifications":
      return <NotificationsView />;
    case "settings":
      return <SettingsView />;
    default:
      return null;
  }
}

/**
 * The terminals, with the on-screen keys of a real touch device over them
 * (floating) or below them (bar); shown only in the session view.
 */
function SessionStack({ shown }: { shown: boolean }) {
  const touchKeys = useRealTouchDevice();
  const kbdMode = usePage((s) => s.kbdMode);
  const placeRef = useRef<HTMLDivElement>(null);
  const keys = touchKeys && shown;
  return (
    <div className="session-stack" style={shown ? undefined : { display: "none" }}>
      <div className="session-place" ref={placeRef}>
        <SessionArea />
        {keys && kbdMode === "floating" && <FloatingKeys area={placeRef} />}
      </div>
      {keys && kbdMode === "bar" && <KeyBar />}
    </div>
  );
}

export function AppRoot() {
  const mainView = usePage((s) => s.mainView);
  const navOpen = usePage((s) => s.navOpen);
  const loggedIn = usePage((s) => s.account?.loggedIn === true);
  const sftpTabCount = usePage((s) => s.sftpTabs.length);
  const sidebarOpen = usePage((s) => s.filesSidebarOpen);
  const compact = useCompactLayout();

  useEffect(() => {
    pageStore
      .getState()
      .refreshAccount()
      .catch(() => {});
    restoreOnStart(restoreDeps).catch((e: unknown) => console.error("restore failed:", errorText(e)));
  }, []);
  useEvent(events.syncPulled, () => refreshLists());
  useEvent(events.pushReceived, () => {
    pageStore.getState().bumpNotificationsNonce();
    askUnreadCount(() => {
      const s = pageStore.getState();
      s.setUnreadCount(s.unreadCount + 1);
    });
  });
  useEvent(events.pushOpened, (p) => {
    const s = pageStore.getState();
    if (p.kind === "sftp") {
      s.setPendingSftpView({ hostName: p.host ?? "", path: p.path ?? "" });
      s.ensureSftpTab();
    } else {
      s.setPendingNotificationId(p.nid ?? null);
      s.setMainView("notifications");
    }
  });
  useUnreadPolling(loggedIn);
  useKeyboardHeight();

  useEffect(() => {
    if (mainView === "sftp" && sftpTabCount === 0) pageStore.getState().addSftpTab();
  }, [mainView, sftpTabCount]);

  useEffect(() => {
    if (isTouchPlatform) document.body.classList.toggle("fullbleed", mainView === "session");
  }, [mainView]);

  const bodyClasses = ["app-body"];
  if (!compact && (mainView === "session" || mainView === "sftp")) bodyClasses.push("nav-collapsed");
  if (compact) bodyClasses.push("nav-compact");
  if (navOpen) bodyClasses.push("nav-open");

  return (
    <div className="app">
      <TopBar />
      <div className={bodyClasses.join(" ")}>
        <LeftNav />
        {compact && navOpen && <div className="nav-backdrop" onClick={() => pageStore.getState().setNavOpen(false)} />}
        {mainView === "session" && sidebarOpen && <FilesSidebar />}
        <main className="content">
          <MainContent view={mainView} />
          <SftpTabsHost />
          <SessionStack shown={mainView === "session"} />
        </main>
        <SidePanel />
      </div>
      <HostKeyPromptDialog />
      <DragLabel />
    </div>
  );
}
