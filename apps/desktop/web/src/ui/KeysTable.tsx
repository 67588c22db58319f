// The table of the keychain and known-hosts views: labelled columns and an
// unlabelled last one for the row's buttons, or one hint row when empty.
import type { ReactNode } from "react";
import "./mainViews.css";

export interface KeysTableProps {
  /** The labelled columns; the actions column comes after them. */
  columns: string[];
  empty: string;
  children: ReactNode[];
}

export function KeysTable({ columns, empty, children }: KeysTableProps) {
  return (
    <table className="keys-table">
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
