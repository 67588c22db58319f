// The listing of a pane: sortable columns, rows with their selection, and
// "loading…" or "empty" when there is no row.
import { memo, type MouseEvent, type PointerEvent } from "react";
import type { SftpEntry } from "../../api";
import { formatDate, formatSize, shownName } from "../../ui/fileText";
import { FileIcon, FolderIcon } from "../../ui/icons";
import { kindOf, type Sort, type SortKey } from "./sftpRules";

const columns: { label: string; key: SortKey }[] = [
  { label: "Name", key: "name" },
  { label: "Date Modified", key: "modified" },
  { label: "Size", key: "size" },
  { label: "Kind", key: "kind" },
];

export interface RowHandlers {
  click(entry: SftpEntry, e: MouseEvent): void;
  doubleClick(entry: SftpEntry): void;
  contextMenu(entry: SftpEntry, e: MouseEvent): void;
  /** A press that may start dragging the row onto the other pane. */
  pointerDown(entry: SftpEntry, e: PointerEvent): void;
}

const Row = memo(function Row({
  entry,
  selected,
  handlers,
}: {
  entry: SftpEntry;
  selected: boolean;
  handlers: RowHandlers;
}) {
  return (
    <tr
      className={selected ? "sftp-row selected" : "sftp-row"}
      onClick={(e) => handlers.click(entry, e)}
      onDoubleClick={() => handlers.doubleClick(entry)}
      onContextMenu={(e) => handlers.contextMenu(entry, e)}
      onPointerDown={(e) => handlers.pointerDown(entry, e)}
    >
      <td className="col-name">
        <div className="name-cell">
          <span className={entry.isDir ? "entry-icon folder" : "entry-icon"}>
            {entry.isDir ? <FolderIcon /> : <FileIcon />}
          </span>
          <span className="entry-text">
            <span className={entry.isDir ? "entry-name folder" : "entry-name"}>
              {entry.isSymlink ? `${shownName(entry.name)} ⇢` : shownName(entry.name)}
            </span>
            {entry.permissions !== null && <span className="entry-perms">{entry.permissions}</span>}
          </span>
        </div>
      </td>
      <td className="col-modified" title={formatDate(entry.modified)}>
        {formatDate(entry.modified)}
      </td>
      <td className="col-size">{entry.isDir ? "--" : formatSize(entry.size)}</td>
      <td className="col-kind">{kindOf(entry)}</td>
    </tr>
  );
});

export interface FileListProps {
  rows: SftpEntry[];
  selection: ReadonlySet<string>;
  sort: Sort;
  loading: boolean;
  handlers: RowHandlers;
  onSort: (key: SortKey) => void;
  /** A click in the list outside the rows. */
  onClickBeside: () => void;
}

export function FileList({ rows, selection, sort, loading, handlers, onSort, onClickBeside }: FileListProps) {
  return (
    <div
      className="sftp-list"
      onClick={(e) => {
        if (!(e.target as Element).closest("tr.sftp-row")) onClickBeside();
      }}
    >
      <table>
        <thead>
          <tr>
            {columns.map((c) => (
              <th key={c.key} className={`col-${c.key}`} title="Sort" onClick={() => onSort(c.key)}>
                {c.label}
                {sort.key === c.key && <span className="sort-mark">{sort.ascending ? " ▲" : " ▼"}</span>}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.length === 0 && (
            <tr className="sftp-empty">
              <td colSpan={4}>{loading ? "loading…" : "empty"}</td>
            </tr>
          )}
          {rows.map((entry) => (
            <Row key={entry.path} entry={entry} selected={selection.has(entry.path)} handlers={handlers} />
          ))}
        </tbody>
      </table>
    </div>
  );
}
