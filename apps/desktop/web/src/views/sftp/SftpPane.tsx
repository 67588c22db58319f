// One pane of an SFTP tab: the picker, or a header (who, filter, actions),
// the path bar, the inline form, the error line and the listing. What it
// holds and does is usePane's.
import { useCallback, useRef, type PointerEvent } from "react";
import type { SftpEntry } from "../../api";
import { useFocusKeeper } from "../../ui/focusKeeper";
import { ChevronRightIcon, DiskIcon } from "../../ui/icons";
import { avatarColor, initialOf, isTouchPlatform } from "../../ui/platform";
import { FileList } from "./FileList";
import { HostPicker } from "./HostPicker";
import { DeleteDialog, InlineNameForm, PermissionsDialog } from "./PaneDialogs";
import { PaneMenu } from "./PaneMenu";
import type { Side } from "./paneModel";
import { PathBar } from "./PathBar";
import type { PaneView, SftpTabController } from "./tabController";
import type { TabTransfers } from "./tabTransfers";
import { usePane } from "./usePane";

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
  const pane = usePane({ side, view, ctl, transfers, onRowPress });
  const actionsButton = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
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

  // The pane itself takes the focus a press on its plain parts would leave on the page's body.
  if (pane.picking) {
    return (
      <div
        ref={paneRef}
        className="sftp-pane"
        data-sftp-pane={side}
        style={style}
        tabIndex={-1}
        onKeyDown={pane.onKeyDown}
      >
        <HostPicker
          meta={meta}
          onPickLocal={(root) => ctl.pickLocal(side, root)}
          onPickHost={(host) => ctl.pickHost(side, host)}
          onBack={() => ctl.pickerBack(side)}
        />
      </div>
    );
  }

  return (
    <div
      ref={paneRef}
      className={dropTarget ? "sftp-pane drop-target" : "sftp-pane"}
      data-sftp-pane={side}
      style={style}
      tabIndex={-1}
      onKeyDown={pane.onKeyDown}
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
          <button ref={actionsButton} type="button" className="secondary" onClick={pane.toggleActions}>
            Actions ▾
          </button>
          {pane.menu?.kind === "actions" && (
            <PaneMenu items={pane.menuItems()} toggle={actionsButton} onClose={pane.closeMenu} />
          )}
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
      {pane.form && (
        <InlineNameForm
          key={pane.form.kind === "rename" ? pane.form.entry.path : ""}
          form={pane.form}
          onSubmit={pane.submitForm}
          onCancel={pane.closeForm}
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
        handlers={pane.handlers}
        onSort={(key) => ctl.sortBy(side, key)}
        onClickBeside={() => ctl.clearSelection(side)}
        markPath={pane.markPath}
      />
      {pane.menu?.kind === "context" && <PaneMenu items={pane.menuItems()} at={pane.menu} onClose={pane.closeMenu} />}
      {pane.confirmDelete && (
        <DeleteDialog asked={pane.confirmDelete} onCancel={pane.cancelDelete} onDelete={pane.deleteConfirmed} />
      )}
      {pane.chmodEntry && (
        <PermissionsDialog entry={pane.chmodEntry} onApply={pane.applyChmod} onCancel={pane.closeChmod} />
      )}
    </div>
  );
}
