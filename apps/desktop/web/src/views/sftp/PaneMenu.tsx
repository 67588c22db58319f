// The pane's actions, as the header's drop-down or as a context menu at the
// pointer, either inside the window. A click outside closes it (for the
// context menu a right-click too), and so does Escape; the arrow keys move
// through it; choosing an item closes it first, then runs the item.
import { useRef, type RefObject } from "react";
import type { SftpEntry } from "../../api";
import { pointAnchor, usePopupPlace } from "../../ui/popupPlace";
import { useMenu } from "../../ui/PopupMenu";

export interface PaneMenuItem {
  label: string;
  run: () => void;
  enabled: boolean;
  danger?: boolean;
  checked?: boolean;
}

export interface PaneMenuProps {
  items: PaneMenuItem[];
  /** Fixed position at the pointer; absent: below the Actions button. */
  at?: { x: number; y: number };
  /** The button that toggles the menu: the drop-down opens below it, and its clicks do not count as outside. */
  toggle?: RefObject<HTMLElement | null>;
  onClose: () => void;
}

export function PaneMenu({ items, at, toggle, onClose }: PaneMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const style = usePopupPlace(
    ref,
    () => (at ? pointAnchor(at.x, at.y) : toggle!.current!.getBoundingClientRect()),
    at ? "start" : "end",
  );
  useMenu(ref, onClose, { toggle, rightClick: at !== undefined });
  return (
    <div
      ref={ref}
      className={at ? "context-menu pane-menu" : "context-menu pane-menu pane-dropdown"}
      role="menu"
      tabIndex={-1}
      style={style}
      onClick={(e) => e.stopPropagation()}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      {items.map((item) => (
        <button
          key={item.label}
          type="button"
          role="menuitem"
          className={item.danger ? "pane-menu-item danger" : "pane-menu-item"}
          disabled={!item.enabled}
          onClick={() => {
            onClose();
            item.run();
          }}
        >
          <span className="menu-check">{item.checked ? "✓" : ""}</span>
          <span className="menu-label">{item.label}</span>
        </button>
      ))}
    </div>
  );
}

/** What the actions of a pane act on. */
export interface MenuContext {
  local: boolean;
  /** How many rows are selected, and the row when it is one (the menu reads no more of a large selection). */
  count: number;
  single: SftpEntry | null;
  showHidden: boolean;
  touch: boolean;
  /** A touch platform that is not an iPad app on a Mac. */
  realTouch: boolean;
  remote: boolean;
  copyAllowed: boolean;
}

export interface MenuActions {
  open: (entry: SftpEntry) => void;
  view: (entry: SftpEntry, tail: boolean) => void;
  copyToTarget: () => void;
  copyPath: (entry: SftpEntry) => void;
  download: () => void;
  rename: (entry: SftpEntry) => void;
  remove: () => void;
  refresh: () => void;
  newFolder: () => void;
  toggleHidden: () => void;
  permissions: (entry: SftpEntry) => void;
  selectAll: () => void;
  close: () => void;
}

/** The menu's items for the pane's state, in their order. */
export function paneMenuItems(c: MenuContext, a: MenuActions): PaneMenuItem[] {
  const { single } = c;
  const file = single !== null && !single.isDir ? single : null;
  const items: PaneMenuItem[] = [];
  if (!c.touch) items.push({ label: "Open", enabled: c.local && single !== null, run: () => a.open(single!) });
  items.push(
    { label: "View", enabled: file !== null, run: () => a.view(file!, false) },
    {
      label: "Tail (first+last 100 rows)",
      enabled: file !== null && file.name.toLowerCase().endsWith(".csv"),
      run: () => a.view(file!, true),
    },
    { label: "Copy to target directory", enabled: c.copyAllowed && c.count > 0, run: a.copyToTarget },
    { label: "Copy Path", enabled: single !== null, run: () => a.copyPath(single!) },
  );
  if (!c.realTouch) items.push({ label: "Download", enabled: c.remote && c.count > 0, run: a.download });
  items.push(
    { label: "Rename", enabled: single !== null, run: () => a.rename(single!) },
    { label: "Delete", enabled: c.count > 0, danger: true, run: a.remove },
    { label: "Refresh", enabled: true, run: a.refresh },
    { label: "New Folder", enabled: true, run: a.newFolder },
    { label: "Show Hidden Files", enabled: true, checked: c.showHidden, run: a.toggleHidden },
    { label: "Edit Permissions", enabled: single !== null, run: () => a.permissions(single!) },
    { label: "Select All", enabled: true, run: a.selectAll },
    { label: "Close", enabled: true, danger: true, run: a.close },
  );
  return items;
}
