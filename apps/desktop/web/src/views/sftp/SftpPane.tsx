// One pane of an SFTP tab: the picker, or a header (who, filter, actions),
// the path bar, the inline form, the error line and the listing.
import { useCallback, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import type { SftpEntry } from "../../api";
import { joinPath } from "../../ui/fileText";
import { useFocusKeeper } from "../../ui/focusKeeper";
import { ChevronRightIcon, DiskIcon } from "../../ui/icons";
import type { RowList } from "../../ui/listingRows";
import { avatarColor, initialOf, isTouchPlatform, useRealTouchDevice } from "../../ui/platform";
import { FileList, type RowHandlers } from "./FileList";
import { HostPicker } from "./HostPicker";
import { DeleteDialog, InlineNameForm, PermissionsDialog, type DeleteAsked, type InlineForm } from "./PaneDialogs";
import { PaneMenu, paneMenuItems, type MenuActions } from "./PaneMenu";
import type { PaneListing, Side } from "./paneModel";
import { PathBar } from "./PathBar";
import { firstSelectedEntries, selectedCount, selectedEntries, type Selection } from "./selection";
import type { PaneView, SftpTabController } from "./tabController";
import type { TabTransfers } from "./tabTransfers";

const selectedCache = new WeakMap<Selection, { entries: PaneListing["entries"]; selected: RowList }>();

/** The selected entries in listing order, worked out once per selection and listing (a pane renders often). */
function selectedOf({ entries, byName, selection }: PaneListing): RowList {
  const known = selectedCache.get(selection);
  if (known?.entries === entries) return known.selected;
  const selected = selectedEntries(entries, byName, selection);
  selectedCache.set(selection, { entries, selected });
  return selected;
}

type Menu = { kind: "actions" } | { kind: "context"; x: number; y: number };

/** Ctrl+A (Command+A) anywhere in a pane but a text field: the pane's Select All, never the page's text. */
const isSelectAllKey = (e: KeyboardEvent) =>
  (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "a";
const editsText = (target: EventTarget) =>
  target instanceof HTMLElement && (target.matches("input, textarea, select") || target.isContentEditable);
/** A dialog or menu of the pane: its keys are its own (the delete dialog counted the selection it acts on). */
const inLayer = (target: EventTarget) => target instanceof Element && target.closest(".modal-backdrop, .context-menu");

function Identity({ view, onClick }: { view: PaneView; onClick: () => void }) {
  const { mode, title } = view.meta;
  return (
    <button type="button" className="pane-identity" title="Change host" onClick={onClick}>
      {mode === "local" ? (
        <DiskIcon size={18} />
      ) : (
        <span className="picker-badge small" style={{ background: avatarColor(title) }}>
          {initialOf(title)}
        </span>
      )}
      <span className="pane-title">{title === "" ? "Local" : title}</span>
    </button>
  );
}

export function SftpPane({
  side,
  view,
  ctl,
  transfers,
  dropTarget,
  onRowPress,
  style,
}: {
  side: Side;
  view: PaneView;
  ctl: SftpTabController;
  transfers: TabTransfers;
  /** Highlighted as the target of rows dragged from the other pane. */
  dropTarget: boolean;
  onRowPress: (side: Side, entry: SftpEntry, e: PointerEvent) => void;
  style?: React.CSSProperties;
}) {
  const { meta, listing, sort } = view;
  const [menu, setMenu] = useState<Menu | null>(null);
  const [form, setForm] = useState<InlineForm | null>(null);
  const [confirmDelete, setConfirmDelete] = useState<DeleteAsked | null>(null);
  const [chmodEntry, setChmodEntry] = useState<SftpEntry | null>(null);
  const actionsButton = useRef<HTMLButtonElement>(null);
  const realTouch = useRealTouchDevice();

  const listRef = useRef<HTMLDivElement>(null);
  /** The row the list's keyboard mark goes to once it is listed: the one just renamed. */
  const [markPath, setMarkPath] = useState<string | null>(null);

  const handlers = useMemo<RowHandlers>(
    () => ({
      click: (entry, click) => ctl.clickRow(side, entry, click),
      doubleClick: (entry) => {
        if (entry.isDir) ctl.navigate(side, entry.path);
        else ctl.view(side, entry, false);
      },
      contextMenu: (entry, at) => {
        ctl.rightClickRow(side, entry);
        setMenu({ kind: "context", ...at });
      },
      pointerDown: (entry, e) => onRowPress(side, entry, e),
      keyMove: (entry, extend) => ctl.selectByKey(side, entry, extend),
    }),
    [ctl, side, onRowPress],
  );
  const closeMenu = useCallback(() => setMenu(null), []);
  const picking = meta.mode === "picker";
  // A control that had the focus and went (a form closed, a picked host's card, the typed
  // path) gives it to the pane's list, or to the picker that came instead (menus and
  // dialogs give it back themselves).
  const paneRef = useRef<HTMLDivElement>(null);
  const refocus = useCallback(() => {
    // A text field is not focused on touch devices: it would raise the on-screen keyboard.
    const search = isTouchPlatform ? null : paneRef.current?.querySelector<HTMLElement>(".picker-search");
    (listRef.current ?? search ?? paneRef.current)?.focus();
  }, []);
  useFocusKeeper(paneRef, refocus);
  const onKeyDown = (e: KeyboardEvent) => {
    if (!isSelectAllKey(e) || editsText(e.target) || inLayer(e.target)) return;
    e.preventDefault();
    if (!picking) ctl.selectAll(side);
  };

  // The pane itself takes the focus a press on its plain parts would leave on the page's body.
  if (picking) {
    return (
      <div ref={paneRef} className="sftp-pane" data-sftp-pane={side} style={style} tabIndex={-1} onKeyDown={onKeyDown}>
        <HostPicker
          meta={meta}
          onPickLocal={(root) => ctl.pickLocal(side, root)}
          onPickHost={(host) => ctl.pickHost(side, host)}
          onBack={() => ctl.pickerBack(side)}
        />
      </div>
    );
  }

  // Worked out when an action runs, not on each click: after Select All it reads every row.
  const selected = () => selectedOf(listing);
  const count = selectedCount(listing.selection);
  const actions: MenuActions = {
    open: (entry) => ctl.openLocal(side, entry),
    view: (entry, tail) => ctl.view(side, entry, tail),
    copyToTarget: () => void transfers.startCopy(side, selected()),
    copyPath: (entry) => ctl.copyPath(side, entry),
    download: () => void transfers.download(side),
    rename: (entry) => setForm({ kind: "rename", entry }),
    remove: () =>
      setConfirmDelete({ count, first: firstSelectedEntries(listing.entries, listing.byName, listing.selection, 5) }),
    refresh: () => ctl.refresh(side),
    newFolder: () => setForm({ kind: "newFolder" }),
    toggleHidden: () => ctl.toggleHidden(side),
    permissions: (entry) => setChmodEntry(entry),
    selectAll: () => ctl.selectAll(side),
    close: () => ctl.closePane(side),
  };
  const items = () =>
    paneMenuItems(
      {
        local: meta.mode === "local",
        remote: meta.mode === "remote",
        count,
        single: count === 1 ? selected().row(0) : null,
        showHidden: listing.showHidden,
        touch: isTouchPlatform,
        realTouch,
        copyAllowed: transfers.allowed(side),
      },
      actions,
    );

  return (
    <div
      ref={paneRef}
      className={dropTarget ? "sftp-pane drop-target" : "sftp-pane"}
      data-sftp-pane={side}
      style={style}
      tabIndex={-1}
      onKeyDown={onKeyDown}
    >
      <div className="pane-header">
        <Identity view={view} onClick={() => ctl.closePane(side)} />
        <input
          type="text"
          className="pane-filter"
          placeholder="Filter"
          value={listing.filter}
          onChange={(e) => ctl.setFilter(side, e.target.value)}
        />
        {side === "right" && (
          <button type="button" className="icon-btn" title="Collapse pane" onClick={() => ctl.setCollapsed(true)}>
            <ChevronRightIcon />
          </button>
        )}
        <div className="pane-actions">
          <button
            ref={actionsButton}
            type="button"
            className="secondary"
            onClick={() => setMenu(menu?.kind === "actions" ? null : { kind: "actions" })}
          >
            Actions ▾
          </button>
          {menu?.kind === "actions" && <PaneMenu items={items()} toggle={actionsButton} onClose={closeMenu} />}
        </div>
      </div>
      <PathBar
        listing={listing}
        root={meta.localRoot}
        onNavigate={(path) => ctl.navigate(side, path)}
        onBack={() => ctl.back(side)}
        onForward={() => ctl.forward(side)}
        onRefresh={() => ctl.refresh(side)}
        onTyped={(text) => ctl.goToTyped(side, text)}
      />
      {form && (
        <InlineNameForm
          key={form.kind === "rename" ? form.entry.path : ""}
          form={form}
          onSubmit={async (text) => {
            const done =
              form.kind === "rename" ? await ctl.rename(side, form.entry, text) : await ctl.newFolder(side, text);
            if (done) {
              if (form.kind === "rename" && listing.cwd !== null) setMarkPath(joinPath(listing.cwd, text.trim()));
              setForm(null);
            }
            return done;
          }}
          onCancel={() => setForm(null)}
        />
      )}
      {listing.error !== null && <div className="connect-error pane-error">{listing.error}</div>}
      <FileList
        rows={view.rows}
        listRef={listRef}
        selection={listing.selection}
        sort={sort}
        loading={listing.loading}
        arriving={listing.arriving}
        handlers={handlers}
        onSort={(key) => ctl.sortBy(side, key)}
        onClickBeside={() => ctl.clearSelection(side)}
        markPath={markPath}
      />
      {menu?.kind === "context" && <PaneMenu items={items()} at={menu} onClose={closeMenu} />}
      {confirmDelete && (
        <DeleteDialog
          asked={confirmDelete}
          onCancel={() => setConfirmDelete(null)}
          onDelete={() => {
            setConfirmDelete(null);
            void ctl.removeSelected(side);
          }}
        />
      )}
      {chmodEntry && (
        <PermissionsDialog
          entry={chmodEntry}
          onApply={(text) => ctl.chmod(side, chmodEntry, text)}
          onCancel={() => setChmodEntry(null)}
        />
      )}
    </div>
  );
}
