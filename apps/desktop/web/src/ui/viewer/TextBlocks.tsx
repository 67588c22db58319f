// The viewer's text forms: plain text with a pretty form for JSON, the CSV
// table with its raw form, and the two ends of a large CSV file.
import { useMemo, useState } from "react";
import { parseCsv, splitHeadTail } from "./csv";

function prettyJson(text: string): string {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

export function TextBlock({ text, json }: { text: string; json: boolean }) {
  const [pretty, setPretty] = useState(false);
  const shown = useMemo(() => (json && pretty ? prettyJson(text) : text), [json, pretty, text]);
  return (
    <>
      {json && (
        <div className="viewer-toolbar">
          <button type="button" className="secondary" onClick={() => setPretty(!pretty)}>
            {pretty ? "Raw" : "Pretty"}
          </button>
        </div>
      )}
      <pre className="viewer-text">{shown}</pre>
    </>
  );
}

function Row({ cells, head = false }: { cells: string[]; head?: boolean }) {
  return <tr>{cells.map((c, i) => (head ? <th key={i}>{c}</th> : <td key={i}>{c}</td>))}</tr>;
}

export function CsvTable({ text }: { text: string }) {
  const [raw, setRaw] = useState(false);
  const rows = useMemo(() => parseCsv(text), [text]);
  const header = rows[0] ?? [];
  const body = rows.slice(1);
  return (
    <>
      <div className="viewer-toolbar">
        <button type="button" className="secondary" onClick={() => setRaw(!raw)}>
          {raw ? "Table" : "Raw"}
        </button>
        <span className="viewer-hint">{`${body.length} rows × ${header.length} columns`}</span>
      </div>
      {raw ? (
        <pre className="viewer-text">{text}</pre>
      ) : (
        <table className="viewer-csv">
          <thead>
            <Row cells={header} head />
          </thead>
          <tbody>
            {body.map((r, i) => (
              <Row key={i} cells={r} />
            ))}
          </tbody>
        </table>
      )}
    </>
  );
}

export function HeadTailTable({ head, tail }: { head: string; tail: string }) {
  const parts = useMemo(() => splitHeadTail(head, tail), [head, tail]);
  return (
    <>
      <div className="viewer-toolbar">
        <span className="viewer-hint">{`large file — first ${parts.head.length} and last ${parts.tail.length} rows`}</span>
      </div>
      <table className="viewer-csv">
        <thead>
          <Row cells={parts.header} head />
        </thead>
        <tbody>
          {parts.head.map((r, i) => (
            <Row key={`h${i}`} cells={r} />
          ))}
          <tr className="viewer-csv-gap">
            <td colSpan={Math.max(1, parts.header.length)}>⋮</td>
          </tr>
          {parts.tail.map((r, i) => (
            <Row key={`t${i}`} cells={r} />
          ))}
        </tbody>
      </table>
    </>
  );
}
