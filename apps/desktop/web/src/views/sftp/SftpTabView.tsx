// One SFTP tab: two panes with a divider, the panel error, the passphrase
// dialog and the file viewer. It stays mounted while its tab exists, hidden
// when another tab or view shows; closing the tab disconnects its sessions.
import { useEffect, useRef, useState, useSyncExternalStore, type PointerEvent as ReactPointerEvent } from "react";
import { api, errorText, windowLabelOfPage } from "../../api";
import { pageStore, usePage } from "../../store";
import type { SftpPaneState } from "../../store/types";
import { ChevronLeftIcon } from "../../ui/icons";
import { PassphraseDialog } from "../../ui/PassphraseDialog";
import { useSandboxed } from "../../ui/platform";
import { sftpCssVars } from "../../ui/themes";
import { FileViewer } from "../../ui/viewer/FileViewer";
import { SftpPane } from "./SftpPane";
import { splitShare } from "./sftpRules";
import { SftpTabController, type TabDeps } from "./tabController";
import "./sftp.css";

const tabDeps: TabDeps = {
  api,
  store: () => pageStore.getState(),
  windowLabel: windowLabelOfPage,
  log: (what, e) => console.error(`${what} failed:`, errorText(e)),
};

export interface SftpTabViewProps {
  visible: boolean;
  tabId: number;
  initial: { left: SftpPaneState; right: SftpPaneState };
}

/** The divider's drag: the left pane's share follows the pointer. */
function useDivider() {
  const [share, setShare] = useState(50);
  const panes = useRef<HTMLDivElement>(null);
  const onPointerDown = (e: ReactPointerEvent) => {
    const el = panes.current;
    if (!el) return;
    e.preventDefault();
    const handle = e.currentTarget as HTMLElement;
    handle.setPointerCapture(e.pointerId);
    document.body.classList.add("sftp-resizing");
    const move = (ev: PointerEvent) => {
      const r = el.getBoundingClientRect();
      setShare(splitShare(ev.clientX, r.left, r.width));
    };
    const end = () => {
      document.body.classList.remove("sftp-resizing");
      handle.removeEventListener("pointermove", move);
      handle.removeEventListener("pointerup", end);
      handle.removeEventListener("pointercancel", end);
    };
    handle.addEventListener("pointermove", move);
    handle.addEventListener("pointerup", end);
    handle.addEventListener("pointercancel", end);
  };
  return { share, panes, onPointerDown };
}

export function SftpTabView({ visible, tabId, initial }: SftpTabViewProps) {
  const [ctl] = useState(() => new SftpTabController(tabId, initial, tabDeps));
  const state = useSyncExternalStore(ctl.subscribe, ctl.getState);
  const sandboxed = useSandboxed();
  const pending = usePage((s) => s.pendingSftpView);
  const sftpThemeId = usePage((s) => s.sftpThemeId);
  const { share, panes, onPointerDown } = useDivider();

  useEffect(() => {
    ctl.start();
    return () => ctl.dispose();
  }, [ctl]);
  useEffect(() => ctl.setSandboxed(sandboxed), [ctl, sandboxed]);
  useEffect(() => {
    if (!visible || !pending) return;
    pageStore.getState().setPendingSftpView(null);
    void ctl.openFromElsewhere(pending.hostName, pending.path);
  }, [ctl, visible, pending]);

  const { collapsed } = state;
  return (
    <div className="sftp-panel" style={{ ...sftpCssVars(sftpThemeId), display: visible ? undefined : "none" }}>
      <div className="sftp-panes" ref={panes}>
        <SftpPane
          side="left"
          view={state.left}
          ctl={ctl}
          style={collapsed ? { flex: 1 } : { flex: "none", width: `calc(${share}% - 3px)` }}
        />
        {collapsed ? (
          <div className="sftp-collapsed">
            <button type="button" className="icon-btn" title="Show right pane" onClick={() => ctl.setCollapsed(false)}>
              <ChevronLeftIcon />
            </button>
          </div>
        ) : (
          <>
            <div className="sftp-divider" onPointerDown={onPointerDown} />
            <SftpPane side="right" view={state.right} ctl={ctl} style={{ flex: 1 }} />
          </>
        )}
      </div>
      {state.panelError !== null && <div className="connect-error sftp-panel-error">{state.panelError}</div>}
      {state.passphrase && (
        <PassphraseDialog
          host={state.passphrase.host}
          onSubmit={(text) => ctl.submitPassphrase(text)}
          onClose={() => ctl.cancelPassphrase()}
        />
      )}
      <FileViewer target={state.viewer} onClose={() => ctl.closeViewer()} />
    </div>
  );
}
