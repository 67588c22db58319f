// The narrow list of remote files beside the terminals. It follows the active
// session: that server, over SFTP on the session's own connection, from its
// home folder. With "sync cd" each move is also typed into the session's shell;
// the shell's own `cd` never moves the sidebar.
import "../../ui/keyedList.css";
import "./filesSidebar.css";
import {
  useEffect,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
  type ReactNode,
  useSyncExternalStore,
  type CSSProperties,
  type FocusEvent,
  type PointerEvent as ReactPointerEvent,
  type TouchEvent as ReactTouchEvent,
} from "react";
import { api, events, type SftpEntry } from "../../api";
import { pageStore, usePage, type PageStore } from "../../store";
import { CrumbTrail } from "../../ui/CrumbTrail";
import { FileName } from "../../ui/FileName";
import { shownName } from "../../ui/fileText";
import { CloseIcon, EditIcon, FileIcon, FolderIcon } from "../../ui/icons";
import { listKeyAction, rowsInSight } from "../../ui/listKeys";
import { loadingLine, type Rows } from "../../ui/listingRows";
import { useCompactLayout, useRealTouchDevice } from "../../ui/platform";
import { PopupMenu, type MenuItem } from "../../ui/PopupMenu";
import { useRowMark } from "../../ui/rowMark";
import { useRowWindow } from "../../ui/rowWindow";
import { effectiveThemeId, terminalTheme, themeCssVars } from "../../ui/themes";
import { FileViewer } from "../../ui/viewer/FileViewer";
import { DeleteDialog, RenameDialog } from "./SidebarDialogs";
import { createSidebarModel, type SidebarLocation, type SidebarModel } from "./sidebarModel";
import { clampWidth, crumbsOf, longPressMs, parentPath, sidebarWidth } from "./sidebarRules";

const syncCdTip =
  "Type `cd <path>` into the active shell when the sidebar navigates. Turn off while the shell runs a fullscreen app.";
const crumbClasses = { trail: "fsb-crumbs", part: "fsb-crumb-item", sep: "fsb-sep", crumb: "fsb-crumb" };
const selectAll = (e: FocusEvent<HTMLInputElement>) => e.currentTarget.select();

/** The active session's id while it is connected, else null. */
function followedSession(s: PageStore): number | null {
  const tab = s.sessions.find((t) => t.id === s.activeId);
  return tab?.status === "connected" ? tab.id : null;
}

function activeThemeId(s: PageStore): string {
  return effectiveThemeId(s.sessions.find((t) => t.id === s.activeId)?.themeId, s.terminalThemeId);
}

function useSidebarModel(followed: number | null) {
  const [model] = useState(() => createSidebarModel({ api, warn: (text) => console.warn(text) }));
  const state = useSyncExternalStore(model.subscribe, model.getState);
  useEffect(() => model.follow(followed), [model, followed]);
  // Its downloads report only through the session's events: a failure becomes the sidebar's error.
  useEffect(() => {
    if (followed === null) return;
    const sub = events.sftpProgress(followed, (p) => model.progress(followed, p));
    return () => {
      sub.then((unlisten) => unlisten()).catch(() => {});
    };
  }, [model, followed]);
  return { model, state };
}

function PathBar({ location, model }: { location: SidebarLocation | null; model: SidebarModel }) {
  const [typed, setTyped] = useState<string | null>(null);
  const go = (path: string) => model.navigate(path, pageStore.getState().sidebarSyncCd);
  const shown = location?.path ?? null;
  return (
    <div className="fsb-path">
      <button
        type="button"
        className="icon-btn fsb-up"
        title="Parent directory"
        aria-label="Parent directory"
        disabled={shown === null || shown === "/"}
        onClick={() => shown !== null && go(parentPath(shown))}
      >
        ..
      </button>
      {typed === null ? (
        <>
          <CrumbTrail crumbs={crumbsOf(shown ?? "/")} onNavigate={go} classes={crumbClasses} sepBefore={(i) => i > 0} />
          <button
            type="button"
            className="icon-btn"
            title="Type a path"
            aria-label="Type a path"
            onClick={() => setTyped(shown ?? "/")}
          >
            <EditIcon size={14} />
          </button>
        </>
      ) : (
        <form
          className="fsb-typed"
          onSubmit={(e) => {
            e.preventDefault();
            setTyped(null);
            void model.goTo(typed, pageStore.getState().sidebarSyncCd);
          }}
        >
          <input
            type="text"
            value={typed}
            placeholder="Enter path…"
            aria-label="path"
            autoFocus
            onFocus={selectAll}
            onChange={(e) => setTyped(e.target.value)}
            onBlur={() => setTyped(null)}
            onKeyDown={(e) => {
              if (e.key === "Escape") setTyped(null);
            }}
          />
        </form>
      )}
    </div>
  );
}

/**
 * Holding a row on a touch screen opens its menu; moving, lifting or
 * cancelling the touch first stops it, and neither the mouse events nor the
 * click that follow a long press are taken as such.
 */
function useLongPress(open: (entry: SftpEntry, x: number, y: number) => void) {
  const timer = useRef<number | null>(null);
  const fired = useRef(false);
  const stop = () => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => stop, []);
  return {
    handlers: (entry: SftpEntry) => ({
      onTouchStart: (e: ReactTouchEvent) => {
        stop();
        // A long press that ended without a click leaves nothing to swallow for the next touch.
        fired.current = false;
        const touch = e.touches[0];
        if (e.touches.length !== 1 || !touch) return;
        const { clientX, clientY } = touch;
        timer.current = window.setTimeout(() => {
          timer.current = null;
          fired.current = true;
          open(entry, clientX, clientY);
        }, longPressMs);
      },
      onTouchMove: stop,
      onTouchEnd: (e: ReactTouchEvent) => {
        stop();
        // The mouse events a lifted touch brings would close the menu just opened.
        if (fired.current) e.preventDefault();
      },
      onTouchCancel: stop,
    }),
    swallowsClick() {
      const was = fired.current;
      fired.current = false;
      return was;
    },
  };
}

interface Menu {
  x: number;
  y: number;
  entry: SftpEntry;
}

function menuItems(entry: SftpEntry, model: SidebarModel, realTouch: boolean, dialogs: Dialogs): MenuItem[] {
  const items: MenuItem[] = [];
  if (!realTouch) items.push({ label: "Download", action: () => void model.download(entry) });
  items.push(
    { label: "Copy Path", action: () => void model.copyPath(entry) },
    { label: "Rename", action: () => dialogs.rename(entry) },
    { label: "Refresh", action: () => model.refresh() },
    { label: "Delete", danger: true, action: () => dialogs.remove(entry) },
  );
  return items;
}

interface Dialogs {
  rename: (entry: SftpEntry) => void;
  remove: (entry: SftpEntry) => void;
}

/** A row's height before one is measured (filesSidebar.css gives every row the same). */
const rowHeightPx = 24;

function FileRows({
  entries,
  model,
  onMenu,
  children,
}: {
  entries: Rows;
  model: SidebarModel;
  onMenu: (entry: SftpEntry, x: number, y: number) => void;
  /** The notes above the rows ("loading…", "empty"). */
  children: ReactNode;
}) {
  const press = useLongPress(onMenu);
  const scroller = useRef<HTMLDivElement>(null);
  const win = useRowWindow(scroller, entries.count, { rowHeight: rowHeightPx, rowSelector: ".fsb-row" });
  const { path: mark, index: markIndex, setMarked } = useRowMark(entries);
  const setMark = (at: number) => setMarked({ path: entries.row(at).path, at });
  const open = (entry: SftpEntry) => {
    if (entry.isDir) model.navigate(entry.path, pageStore.getState().sidebarSyncCd);
    else model.openViewer(entry);
  };
  const onKeyDown = (e: ReactKeyboardEvent) => {
    const page = rowsInSight(scroller.current?.clientHeight ?? 0, win.rowHeight);
    const action = listKeyAction(e, markIndex, entries.count, page);
    if (!action) return;
    e.preventDefault();
    if (action.kind === "move") {
      setMark(action.to);
      win.reveal(action.to);
      return;
    }
    const at = Math.max(0, markIndex);
    const entry = entries.row(at);
    if (action.kind !== "menu") {
      open(entry);
      return;
    }
    setMark(at);
    win.reveal(at);
    // Once the row is drawn where the scroll put it.
    requestAnimationFrame(() => {
      const row = scroller.current?.querySelector<HTMLElement>(`.fsb-row[data-row="${at}"]`);
      const box = (row ?? scroller.current)?.getBoundingClientRect();
      if (box) onMenu(entry, box.left + 24, row ? box.bottom : box.top + 24);
    });
  };
  return (
    <div className="fsb-list">
      {children}
      <div
        ref={scroller}
        className="fsb-rows keyed-list"
        tabIndex={0}
        role="listbox"
        aria-label="Files"
        aria-activedescendant={markIndex >= 0 ? `fsb-row-${markIndex}` : undefined}
        onKeyDown={onKeyDown}
        onFocus={(e) => {
          if (e.target === e.currentTarget && markIndex < 0 && entries.count > 0) setMark(0);
        }}
      >
        {win.before > 0 && <div style={{ height: win.before }} />}
        {Array.from({ length: win.last - win.first }, (_, i) => {
          const index = win.first + i;
          const entry = entries.row(index);
          let className = entry.isDir ? "fsb-row dir" : "fsb-row";
          if (entry.path === mark) className += " marked";
          return (
            <div
              key={entry.path}
              id={`fsb-row-${index}`}
              data-row={index}
              role="option"
              aria-selected={entry.path === mark}
              aria-setsize={entries.count}
              aria-posinset={index + 1}
              className={className}
              title={shownName(entry.name)}
              onClick={() => {
                if (press.swallowsClick()) return;
                setMark(index);
                open(entry);
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                setMark(index);
                onMenu(entry, e.clientX, e.clientY);
              }}
              {...press.handlers(entry)}
            >
              {entry.isDir ? <FolderIcon size={14} /> : <FileIcon size={14} />}
              <span className="fsb-name">
                <FileName name={entry.name} />
              </span>
            </div>
          );
        })}
        {win.after > 0 && <div style={{ height: win.after }} />}
      </div>
    </div>
  );
}

/** The column's divider: dragging it sets the width, held between its bounds. */
function useResize(width: number, setWidth: (w: number) => void) {
  return (e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const startX = e.clientX;
    const move = (ev: PointerEvent) => setWidth(clampWidth(width + ev.clientX - startX));
    const end = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
      document.body.classList.remove("sftp-resizing");
    };
    document.body.classList.add("sftp-resizing");
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
  };
}

export function FilesSidebar() {
  const followed = usePage(followedSession);
  const themeId = usePage(activeThemeId);
  const syncCd = usePage((s) => s.sidebarSyncCd);
  const compact = useCompactLayout();
  const realTouch = useRealTouchDevice();
  const { model, state } = useSidebarModel(followed);
  const [width, setWidth] = useState(sidebarWidth.initial);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [renaming, setRenaming] = useState<SftpEntry | null>(null);
  const [deleting, setDeleting] = useState<SftpEntry | null>(null);
  const startResize = useResize(width, setWidth);
  const { setFilesSidebarOpen, setSidebarSyncCd } = pageStore.getState();

  const openMenu = (entry: SftpEntry, x: number, y: number) => setMenu({ x, y, entry });
  const vars = themeCssVars("fsb", terminalTheme(themeId).theme) as CSSProperties;
  const style = compact ? vars : { ...vars, width };
  const { location, entries, loading, arriving, error } = state;

  return (
    <>
      {compact && <div className="fsb-backdrop" onClick={() => setFilesSidebarOpen(false)} />}
      <aside className={compact ? "files-sidebar compact" : "files-sidebar"} style={style}>
        <div className="fsb-header">
          <span className="fsb-title">Files</span>
          <label className="fsb-sync" title={syncCdTip}>
            <input type="checkbox" checked={syncCd} onChange={(e) => setSidebarSyncCd(e.target.checked)} />
            sync cd
          </label>
          <button
            type="button"
            className="icon-btn"
            title="Hide file sidebar"
            aria-label="Hide file sidebar"
            onClick={() => setFilesSidebarOpen(false)}
          >
            <CloseIcon size={14} />
          </button>
        </div>
        {followed === null ? (
          <div className="fsb-note">Open a shell first — files follow the active session.</div>
        ) : (
          <>
            <PathBar location={location} model={model} />
            {error !== null ? (
              <div className="connect-error fsb-error">{error}</div>
            ) : (
              <FileRows entries={entries} model={model} onMenu={openMenu}>
                {loading && <div className="fsb-note">{loadingLine(arriving)}</div>}
                {!loading && entries.count === 0 && <div className="fsb-note">empty</div>}
              </FileRows>
            )}
          </>
        )}
        {!compact && <div className="fsb-divider" onPointerDown={startResize} />}
      </aside>
      {menu && (
        <PopupMenu
          x={menu.x}
          y={menu.y}
          items={menuItems(menu.entry, model, realTouch, { rename: setRenaming, remove: setDeleting })}
          onClose={() => setMenu(null)}
        />
      )}
      {renaming && (
        <RenameDialog
          entry={renaming}
          onRename={(text) => void model.rename(renaming, text)}
          onClose={() => setRenaming(null)}
        />
      )}
      {deleting && (
        <DeleteDialog entry={deleting} onDelete={() => void model.remove(deleting)} onClose={() => setDeleting(null)} />
      )}
      <FileViewer target={state.viewer} onClose={model.closeViewer} />
    </>
  );
}
