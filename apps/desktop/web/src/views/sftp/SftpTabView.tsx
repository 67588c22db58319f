// One SFTP tab: two panes with a divider, the panel error, the passphrase
// dialog and the file viewer. It stays mounted while its tab exists, hidden
// when another tab or view shows; closing the tab disconnects its sessions.
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type PointerEvent as ReactPointerEvent,
} from "react";
import { api, errorText, events, windowLabelOfPage, type SftpEntry } from "../../api";
import { pageStore, usePage } from "../../store";
import type { SftpPaneState } from "../../store/types";
import { ChevronLeftIcon } from "../../ui/icons";
import { rowList } from "../../ui/listingRows";
import { PassphraseDialog } from "../../ui/PassphraseDialog";
import { useRealTouchDevice, useSandboxed } from "../../ui/platform";
import { sftpCssVars } from "../../ui/themes";
import { FileViewer } from "../../ui/viewer/FileViewer";
import { SftpPane } from "./SftpPane";
import { splitShare } from "./sftpRules";
import type { Side } from "./paneModel";
import { watchRowDrag, type RowDragShown } from "./rowDrag";
import { SftpTabController, type TabDeps } from "./tabController";
import { TabTransfers, transferPanes } from "./tabTransfers";
import { ConflictDialog, TransferLine } from "./TransferViews";
import "./sftp.css";
import "./transfers.css";

const tabDeps: TabDeps = {
  api,
  store: () => pageStore.getState(),
  windowLabel: windowLabelOfPage,
  log: (what, e) => console.error(`${what} failed:`, errorText(e)),
};

/** The tab follows the progress events of its panes' sessions while they are its panes'. */
function useProgressEvents(transfers: TabTransfers, sessions: string) {
  useEffect(() => {
    if (sessions === "") return;
    const subs = sessions.split(",").map((id) => events.sftpProgress(Number(id), (p) => transfers.progress(p)));
    return () => {
      for (const sub of subs) sub.then((unlisten) => unlisten()).catch(() => {});
    };
  }, [transfers, sessions]);
}

/** Where the drag label is: the only part of a drag that changes at every pointer move. */
function labelStore() {
  let shown: RowDragShown | null = null;
  const listeners = new Set<() => void>();
  return {
    get: () => shown,
    set: (next: RowDragShown | null) => {
      shown = next;
      for (const l of listeners) l();
    },
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

/**
 * Rows pressed in a pane may be dragged onto the other one; never on a real
 * touch device. The tab renders again only when the highlighted pane changes.
 */
function useRowDrag(ctl: SftpTabController, transfers: TabTransfers) {
  const root = useRef<HTMLDivElement>(null);
  const [label] = useState(labelStore);
  const [over, setOver] = useState<Side | null>(null);
  const realTouch = useRealTouchDevice();
  const onRowPress = useCallback(
    (side: Side, entry: SftpEntry, e: ReactPointerEvent) => {
      if (realTouch || e.button !== 0) return;
      const entries = ctl.isSelected(side, entry) ? ctl.selected(side) : rowList([entry]);
      watchRowDrag(e, side, entries, {
        root: () => root.current,
        allowed: () => transfers.allowed(side),
        show: (shown) => {
          label.set(shown);
          setOver(shown?.over ?? null);
        },
        drop: (dragged) => void transfers.startCopy(side, dragged),
      });
    },
    [ctl, transfers, realTouch, label],
  );
  return { root, label, over, onRowPress };
}

function DragLabel({ label }: { label: ReturnType<typeof labelStore> }) {
  const shown = useSyncExternalStore(label.subscribe, label.get);
  if (!shown) return null;
  return (
    <div className="drag-label" style={{ left: shown.x + 12, top: shown.y + 12 }}>
      {shown.label}
    </div>
  );
}

/** The progress line and the conflict dialog: the only parts that follow every progress event. */
function TransferArea({ transfers }: { transfers: TabTransfers }) {
  const moving = useSyncExternalStore(transfers.subscribe, transfers.getState);
  return (
    <>
      <TransferLine transfer={moving.transfer} onDismiss={() => transfers.dismiss()} />
      {moving.conflict && (
        <ConflictDialog
          request={moving.conflict}
          onCopy={(choices) => void transfers.resolve(choices)}
          onCancel={() => transfers.cancelConflict()}
        />
      )}
    </>
  );
}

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
  const [transfers] = useState(() => new TabTransfers({ api, panes: transferPanes(ctl, api) }));
  const state = useSyncExternalStore(ctl.subscribe, ctl.getState);
  const { root, label, over, onRowPress } = useRowDrag(ctl, transfers);
  const sandboxed = useSandboxed();
  const pending = usePage((s) => s.pendingSftpView);
  const sftpThemeId = usePage((s) => s.sftpThemeId);
  const { share, panes, onPointerDown } = useDivider();

  useEffect(() => {
    ctl.start();
    return () => ctl.dispose();
  }, [ctl]);
  useEffect(() => {
    transfers.start();
    return () => transfers.dispose();
  }, [transfers]);
  useProgressEvents(transfers, transfers.sessions().join(","));
  useEffect(() => ctl.setSandboxed(sandboxed), [ctl, sandboxed]);
  useEffect(() => {
    if (!visible || !pending) return;
    pageStore.getState().setPendingSftpView(null);
    void ctl.openFromElsewhere(pending.hostName, pending.path);
  }, [ctl, visible, pending]);

  const { collapsed } = state;
  return (
    <div
      className="sftp-panel"
      ref={root}
      style={{ ...sftpCssVars(sftpThemeId), display: visible ? undefined : "none" }}
    >
      <div className="sftp-panes" ref={panes}>
        <SftpPane
          side="left"
          view={state.left}
          ctl={ctl}
          transfers={transfers}
          dropTarget={over === "left"}
          onRowPress={onRowPress}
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
            <SftpPane
              side="right"
              view={state.right}
              ctl={ctl}
              transfers={transfers}
              dropTarget={over === "right"}
              onRowPress={onRowPress}
              style={{ flex: 1 }}
            />
          </>
        )}
      </div>
      <TransferArea transfers={transfers} />
      {state.panelError !== null && <div className="connect-error sftp-panel-error">{state.panelError}</div>}
      <DragLabel label={label} />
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
