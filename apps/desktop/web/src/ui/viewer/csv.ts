// CSV as the viewer reads it: commas only, double quotes, no error case; and
// the two ends of a large file.
import { csvEndRows } from "./fileKind";

export function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = "";
  let quoted = false;
  // Whether anything of a row has been read since the last line feed.
  let pending = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c !== '"') field += c;
      else if (text[i + 1] === '"') {
        field += '"';
        i++;
      } else quoted = false;
      continue;
    }
    pending = true;
    if (c === '"') quoted = true;
    else if (c === ",") {
      row.push(field);
      field = "";
    } else if (c === "\n") {
      row.push(field);
      rows.push(row);
      row = [];
      field = "";
      pending = false;
    } else if (c !== "\r") field += c;
  }
  if (pending || quoted) {
    row.push(field);
    rows.push(row);
  }
  return rows.filter((r) => !(r.length === 1 && r[0] === ""));
}

export interface HeadTail {
  header: string[];
  head: string[][];
  tail: string[][];
}

/** The header and first rows of the head text, and the last rows of the tail text (its cut first line dropped). */
export function splitHeadTail(headText: string, tailText: string): HeadTail {
  const headRows = parseCsv(headText);
  const header = headRows[0] ?? [];
  const head = headRows.slice(1, 1 + csvEndRows);
  const lf = tailText.indexOf("\n");
  const tail = lf < 0 ? [] : parseCsv(tailText.slice(lf + 1)).slice(-csvEndRows);
  return { header, head, tail };
}
