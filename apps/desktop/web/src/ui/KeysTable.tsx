// The table of the keychain and known-hosts views: labelled columns and an
// unlabelled last one for the row's buttons, or one hint row when empty. Its
// columns keep the widths given, whatever their cells hold: a cell's text
// stays on one line and ends in an ellipsis.
import type { ReactNode } from "react";
import "./mainViews.css";

export interface KeysTableProps {
  /** The labelled columns; the actions column comes after them. */
  columns: string[];
  /** Each column's width, the actions column's last; "" takes what the others leave. */
  widths: string[];
  empty: string;
  children: ReactNode[];
}

export function KeysTable({ columns, widths, empty, children }: KeysTableProps) {
  return (
    <table className="keys-table">
      <colgroup>
        {widths.map((w, i) => (
          <col key={i} style={w === "" ? undefined : { width: w }} />
        ))}
      </colgroup>
      <thead>
        <tr>
          {columns.map((c) => (
            <th key={c}>{c}</th>
          ))}
          <th />
        </tr>
      </thead>
      <tbody>
        {children.length === 0 ? (
          <tr>
            <td colSpan={columns.length + 1} className="hint">
              {empty}
            </td>
          </tr>
        ) : (
          children
        )}
      </tbody>
    </table>
  );
}
