// A long list's keyboard mark, kept by path so that it stays on its row when
// the rows change (another order, a filter, a new listing). Where it was put
// is looked at first: a click or a key finds its row without a pass over a
// long listing.
import { useMemo, useState } from "react";
import type { Rows } from "./listingRows";

/** The marked row's path and where it was when marked. */
export interface RowMark {
  path: string;
  at: number;
}

/** The mark of `rows`: its path, its row's position (-1: none, or no longer listed) and its setter. */
export function useRowMark(rows: Rows) {
  const [marked, setMarked] = useState<RowMark | null>(null);
  const index = useMemo(() => {
    if (marked === null) return -1;
    if (marked.at < rows.count && rows.row(marked.at).path === marked.path) return marked.at;
    return rows.indexOf(marked.path);
  }, [rows, marked]);
  return { path: marked?.path ?? null, index, setMarked };
}
