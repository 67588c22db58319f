// The table of the keychain, known-hosts and API-key views: labelled columns
// and an unlabelled last one for the row's buttons, or one hint row when
// empty. A cell's text stays on one line and ends in an ellipsis (the views
// give the whole text as tooltip); the columns share the width by what their
// cells need (`fitColumns`), measured again when the rows or the width change.
import { useEffect, useLayoutEffect, useRef, type ReactNode } from "react";
import { fitColumns } from "./columnFit";
import "./mainViews.css";

export interface KeysTableProps {
  /** The labelled columns; the actions column comes after them. */
  columns: string[];
  empty: string;
  children: ReactNode[];
}

/** The fewest pixels a text column is cut to: a few characters of a name still show. */
const textFloorEm = 4.5;

/** Sets the widths of the table's columns from what their cells need and the room there is. */
function fit(table: HTMLTableElement) {
  const cols = [...table.querySelectorAll("col")];
  const heads = [...(table.tHead?.rows[0]?.cells ?? [])];
  if (cols.length !== heads.length) return;
  const widths = (mode: "natural" | "least") => {
    table.dataset.measure = mode;
    return heads.map((th) => th.getBoundingClientRect().width);
  };
  for (const c of cols) c.style.width = "";
  // What the columns share: the table's own width, less its borders.
  const room = heads.reduce((sum, th) => sum + th.getBoundingClientRect().width, 0);
  const natural = widths("natural");
  const least = widths("least");
  delete table.dataset.measure;
  const em = parseFloat(getComputedStyle(table).fontSize) || 14;
  const last = cols.length - 1;
  // A text column may be cut to a few characters; the buttons' column only wraps them.
  const floor = natural.map((n, i) => (i === last ? least[i] : Math.min(n, textFloorEm * em)));
  fitColumns(natural, floor, room).forEach((w, i) => (cols[i].style.width = `${w}px`));
}

export function KeysTable({ columns, empty, children }: KeysTableProps) {
  const ref = useRef<HTMLTableElement>(null);
  const hasRows = children.length > 0;
  useLayoutEffect(() => {
    if (ref.current && hasRows) fit(ref.current);
  }, [children, hasRows]);
  useEffect(() => {
    const table = ref.current;
    const box = table?.parentElement;
    if (!table || !box || !hasRows) return;
    let width = box.clientWidth;
    const observer = new ResizeObserver(() => {
      if (box.clientWidth === width) return;
      width = box.clientWidth;
      fit(table);
    });
    observer.observe(box);
    return () => observer.disconnect();
  }, [hasRows]);

  return (
    <table className="keys-table" ref={ref}>
      <colgroup>
        {[...columns, ""].map((_, i) => (
          <col key={i} />
        ))}
      </colgroup>
      <thead>
        <tr>
          {columns.map((c) => (
            <th key={c} title={c}>
              {c}
            </th>
          ))}
          <th />
        </tr>
      </thead>
      <tbody>
        {hasRows ? (
          children
        ) : (
          <tr>
            <td colSpan={columns.length + 1} className="hint">
              {empty}
            </td>
          </tr>
        )}
      </tbody>
    </table>
  );
}
