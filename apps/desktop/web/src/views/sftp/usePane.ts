// What one pane of an SFTP tab holds and does besides its listing: the open
// menu, the inline form, the delete and permissions dialogs, the row the
// keyboard mark goes to after a rename, the rows' handlers and the menu's
// actions. SftpPane draws them.
import { useCallback, useMemo, useState, type KeyboardEvent, type PointerEvent } from "react";
import type { SftpEntry } from "../../api";
import { joinPath } from "../../ui/fileText";
import type { RowList } from "../../ui/listingRows";
import { isTouchPlatform, useRealTouchDevice } from "../../ui/platform";
import type { RowHandlers } from "./FileList";
import type { DeleteAsked, InlineForm } from "./PaneDialogs";
import { paneMenuItems, type MenuActions } from "./PaneMenu";
import type { PaneListing, Side } from "./paneModel";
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

export type PaneMenuState = { kind: "actions" } | { kind: "context"; x: number; y: number };

/** Ctrl+A (Command+A) anywhere in a pane but a text field: the pane's Select All, never the page's text. */
const isSelectAllKey = (e: KeyboardEvent) =>
  (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "a";
const editsText = (target: EventTarget) =>
  target instanceof HTMLElement && (target.matches("input, textarea, select") || target.isContentEditable);
/** A dialog or menu of the pane: its keys are its own (the delete dialog counted the selection it acts on). */
const inLayer = (target: EventTarget) => target instanceof Element && target.closest(".modal-backdrop, .context-menu");

export function usePane({
  side,
  view,
  ctl,
  transfers,
  onRowPress,
}: {
  side: Side;
  view: PaneView;
  ctl: SftpTabController;
  transfers: TabTransfers;
  onRowPress: (side: Side, entry: SftpEntry, e: PointerEvent) => void;
}) {
  const { meta, listing } = view;
  const [menu, setMenu] = useState<PaneMenuState | null>(null);
  const [form, setForm] = useState<InlineForm | null>(null);
  const [confirmDelete, setConfirmDelete] = useState<DeleteAsked | null>(null);
  const [chmodEntry, setChmodEntry] = useState<SftpEntry | null>(null);
  const realTouch = useRealTouchDevice();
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
  const toggleActions = () => setMenu(menu?.kind === "actions" ? null : { kind: "actions" });
  const picking = meta.mode === "picker";

  const onKeyDown = (e: KeyboardEvent) => {
    if (!isSelectAllKey(e) || editsText(e.target) || inLayer(e.target)) return;
    e.preventDefault();
    if (!picking) ctl.selectAll(side);
  };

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
  const menuItems = () =>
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

  // The form shown when its text is submitted.
  const submitForm = async (text: string) => {
    if (!form) return false;
    const done = form.kind === "rename" ? await ctl.rename(side, form.entry, text) : await ctl.newFolder(side, text);
    if (done) {
      if (form.kind === "rename" && listing.cwd !== null) setMarkPath(joinPath(listing.cwd, text.trim()));
      setForm(null);
    }
    return done;
  };
  const applyChmod = async (text: string) => {
    if (chmodEntry) await ctl.chmod(side, chmodEntry, text);
  };
  const deleteConfirmed = () => {
    setConfirmDelete(null);
    void ctl.removeSelected(side);
  };

  return {
    picking,
    handlers,
    onKeyDown,
    menu,
    toggleActions,
    closeMenu,
    menuItems,
    form,
    submitForm,
    closeForm: () => setForm(null),
    confirmDelete,
    deleteConfirmed,
    cancelDelete: () => setConfirmDelete(null),
    chmodEntry,
    applyChmod,
    closeChmod: () => setChmodEntry(null),
    markPath,
  };
}
