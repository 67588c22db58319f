// The listing of a pane: sortable columns, rows with their selection, and
// "loading…" or "empty" when there is no row. Only the rows in sight are
// drawn (`useRowWindow`). The list takes the focus with Tab; the keys move
// the keyboard's mark (`listKeyAction`), which the selection follows.
import "../../ui/keyedList.css";
import { memo, useEffect, useRef, type KeyboardEvent, type PointerEvent, type RefObject } from "react";
import type { SftpEntry } from "../../api";
import { FileName } from "../../ui/FileName";
import { formatDate, formatSize, kindOf, shownName } from "../../ui/fileText";
import { FileIcon, FolderIcon } from "../../ui/icons";
import { listKeyAction, rowsInSight } from "../../ui/listKeys";
import type { Rows } from "../../ui/listingRows";
import { loadingLine } from "../../ui/listingRows";
import { useRowMark } from "../../ui/rowMark";
import { useRowWindow } from "../../ui/rowWindow";
import { firstSelected, isSelected, type RowClick, type Selection } from "./selection";
import type { Sort, SortKey } from "./sftpRules";

const columns: { label: string; key: SortKey }[] = [
  { label: "Name", key: "name" },
  { label: "Date Modified", key: "modified" },
  { label: "Size", key: "size" },
  { label: "Kind", key: "kind" },
];

/** A row's height before one is measured (sftp.css gives every row the same). */
const rowHeightPx = 36;

export interface RowHandlers {
  click(entry: SftpEntry, click: RowClick): void;
  doubleClick(entry: SftpEntry): void;
  /** The row's menu at a point of the window. */
  contextMenu(entry: SftpEntry, at: { x: number; y: number }): void;
  /** A press that may start dragging the row onto the other pane. */
  pointerDown(entry: SftpEntry, e: PointerEvent): void;
  /** The keyboard's mark moved onto the row: selects it, or up to it with `extend`. */
  keyMove(entry: SftpEntry, extend: boolean): void;
}

interface RowProps {
  entry: SftpEntry;
  index: number;
  selected: boolean;
  marked: boolean;
  handlers: RowHandlers;
  onMark: (marked: { path: string; at: number }) => void;
}

/** Entries of the same file as listed alike: a row that shows one shows the other. */
const sameEntry = (a: SftpEntry, b: SftpEntry) =>
  a === b ||
  (a.path === b.path &&
    a.name === b.name &&
    a.isDir === b.isDir &&
    a.isSymlink === b.isSymlink &&
    a.size === b.size &&
    a.modified === b.modified &&
    a.permissions === b.permissions);

/**
 * A row is drawn again only when what it shows changed: a big listing's
 * first rows give way to the whole listing's entries for the same files,
 * and drawing every row in sight again then held the page's thread.
 */
const sameRow = (a: RowProps, b: RowProps) =>
  sameEntry(a.entry, b.entry) &&
  a.index === b.index &&
  a.selected === b.selected &&
  a.marked === b.marked &&
  a.handlers === b.handlers &&
  a.onMark === b.onMark;

const Row = memo(function Row({ entry, index, selected, marked, handlers, onMark }: RowProps) {
  let className = selected ? "sftp-row selected" : "sftp-row";
  if (marked) className += " marked";
  const modified = formatDate(entry.modified);
  return (
    <tr
      className={className}
      role="row"
      aria-rowindex={index + 2}
      aria-selected={selected}
      onClick={(e) => {
        onMark({ path: entry.path, at: index });
        handlers.click(entry, { shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey });
      }}
      onDoubleClick={() => handlers.doubleClick(entry)}
      onContextMenu={(e) => {
        e.preventDefault();
        onMark({ path: entry.path, at: index });
        handlers.contextMenu(entry, { x: e.clientX, y: e.clientY });
      }}
      onPointerDown={(e) => handlers.pointerDown(entry, e)}
    >
      <td className="col-name" role="gridcell">
        <div className="name-cell">
          <span className={entry.isDir ? "entry-icon folder" : "entry-icon"}>
            {entry.isDir ? <FolderIcon /> : <FileIcon />}
          </span>
          <span className="entry-text">
            <span className={entry.isDir ? "entry-name folder" : "entry-name"} title={shownName(entry.name)}>
              <FileName name={entry.name} />
              {entry.isSymlink && " ⇢"}
            </span>
            {entry.permissions !== null && <span className="entry-perms">{entry.permissions}</span>}
          </span>
        </div>
      </td>
      <td className="col-modified" role="gridcell" title={modified}>
        {modified}
      </td>
      <td className="col-size" role="gridcell">
        {entry.isDir ? "--" : formatSize(entry.size)}
      </td>
      <td className="col-kind" role="gridcell">
        {kindOf(entry)}
      </td>
    </tr>
  );
}, sameRow);

function Spacer({ height }: { height: number }) {
  if (height <= 0) return null;
  return (
    <tr className="sftp-spacer" aria-hidden="true" style={{ height }}>
      <td colSpan={4} />
    </tr>
  );
}

/** Whether the focus came by the keyboard (a pointer's focus is not shown). */
function focusedByKeyboard(el: Element): boolean {
  try {
    return el.matches(":focus-visible");
  } catch {
    return true;
  }
}

export interface FileListProps {
  rows: Rows;
  selection: Selection;
  sort: Sort;
  loading: boolean;
  /** While a listing arrives, how many of its entries have come. */
  arriving: number | null;
  handlers: RowHandlers;
  onSort: (key: SortKey) => void;
  /** A click in the list outside the rows. */
  onClickBeside: () => void;
  /** The focusable list, for giving the focus back after a menu or a form. */
  listRef?: RefObject<HTMLDivElement>;
  /** A path the keyboard's mark goes to, once a listing holds it (a row just renamed). */
  markPath?: string | null;
}

export function FileList({
  rows,
  selection,
  sort,
  loading,
  arriving,
  handlers,
  onSort,
  onClickBeside,
  listRef,
  markPath = null,
}: FileListProps) {
  const ownRef = useRef<HTMLDivElement>(null);
  const scroller = listRef ?? ownRef;
  const win = useRowWindow(scroller, rows.count, {
    rowHeight: rowHeightPx,
    rowSelector: "tr.sftp-row",
    headerSelector: "thead",
  });
  const { path: mark, index: markIndex, setMarked } = useRowMark(rows);
  useEffect(() => {
    if (markPath !== null) setMarked({ path: markPath, at: 0 });
  }, [markPath, setMarked]);
  // Once listed, the row asked for is brought into sight, once.
  const revealed = useRef<string | null>(null);
  useEffect(() => {
    if (markPath === null || mark !== markPath || markIndex < 0 || revealed.current === markPath) return;
    revealed.current = markPath;
    win.reveal(markIndex);
  });

  const onKeyDown = (e: KeyboardEvent) => {
    const page = rowsInSight(scroller.current?.clientHeight ?? 0, win.rowHeight);
    const action = listKeyAction(e, markIndex, rows.count, page);
    if (!action) return;
    e.preventDefault();
    if (action.kind === "move") {
      const entry = rows.row(action.to);
      setMarked({ path: entry.path, at: action.to });
      win.reveal(action.to);
      if (!action.only) handlers.keyMove(entry, action.extend);
      return;
    }
    const at = markIndex < 0 ? 0 : markIndex;
    const entry = rows.row(at);
    if (action.kind === "click") handlers.click(entry, { shift: action.shift, toggle: action.toggle });
    else if (action.kind === "open") handlers.doubleClick(entry);
    else {
      setMarked({ path: entry.path, at });
      win.reveal(at);
      // Once the row is drawn where the scroll put it.
      requestAnimationFrame(() => handlers.contextMenu(entry, menuPoint(scroller.current, at)));
    }
  };

  const shown = Array.from({ length: win.last - win.first }, (_, i) => rows.row(win.first + i));
  return (
    <div
      ref={scroller}
      className="sftp-list keyed-list"
      tabIndex={0}
      role="grid"
      aria-label="Files"
      aria-multiselectable="true"
      aria-rowcount={rows.count + 1}
      onKeyDown={onKeyDown}
      onFocus={(e) => {
        // Tab onto the list puts the mark on the first selected row, or the first row. A click
        // marks its own row: scrolling to the first here would move the rows under the press.
        // A mark that waits for its row's listing stays.
        if (e.target !== e.currentTarget || markIndex >= 0 || rows.count === 0) return;
        if (mark !== null && mark === markPath) return;
        if (!focusedByKeyboard(e.currentTarget)) return;
        const at = Math.max(0, firstSelected(selection, rows));
        setMarked({ path: rows.row(at).path, at });
        win.reveal(at);
      }}
      onClick={(e) => {
        if (!(e.target as Element).closest("tr.sftp-row")) onClickBeside();
      }}
    >
      <table role="presentation">
        <thead>
          <tr role="row" aria-rowindex={1}>
            {columns.map((c) => (
              <th key={c.key} className={`col-${c.key}`} title="Sort" role="columnheader" onClick={() => onSort(c.key)}>
                {c.label}
                {sort.key === c.key && <span className="sort-mark">{sort.ascending ? " ▲" : " ▼"}</span>}
              </th>
            ))}
          </tr>
          {loading && rows.count > 0 && (
            <tr className="sftp-loading" role="row">
              <td colSpan={4} role="gridcell">
                {loadingLine(arriving)}
              </td>
            </tr>
          )}
        </thead>
        <tbody>
          {rows.count === 0 && (
            <tr className="sftp-empty">
              <td colSpan={4}>{loading ? loadingLine(arriving) : "empty"}</td>
            </tr>
          )}
          <Spacer height={win.before} />
          {shown.map((entry, i) => (
            <Row
              key={entry.path}
              entry={entry}
              index={win.first + i}
              selected={isSelected(selection, entry)}
              marked={entry.path === mark}
              handlers={handlers}
              onMark={setMarked}
            />
          ))}
          <Spacer height={win.after} />
        </tbody>
      </table>
    </div>
  );
}

/** Where a menu opened from the keyboard goes: below the marked row's name, or the list's top. */
function menuPoint(list: HTMLElement | null, index: number): { x: number; y: number } {
  const row = list?.querySelector<HTMLElement>(`tr.sftp-row[aria-rowindex="${index + 2}"]`);
  const box = (row ?? list)?.getBoundingClientRect();
  if (!box) return { x: 0, y: 0 };
  return { x: box.left + 24, y: row ? box.bottom : box.top + 24 };
}
