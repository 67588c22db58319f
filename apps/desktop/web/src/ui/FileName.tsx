// A file name as every file view draws it: isolated from the text around it
// (`<bdi>`), so that its direction cannot reorder what stands beside it, and
// with the characters that would make it pass for another name drawn as
// escapes in a style of their own (`nameParts`). Only the drawing changes:
// the views act on the name's exact text.
import { Fragment } from "react";
import { nameParts } from "./fileText";
import "./fileName.css";

export function FileName({ name }: { name: string }) {
  return (
    <bdi className="file-name">
      {nameParts(name).map((p, i) =>
        p.escaped ? (
          <span key={i} className="name-escape">
            {p.text}
          </span>
        ) : (
          <Fragment key={i}>{p.text}</Fragment>
        ),
      )}
    </bdi>
  );
}

/** Names one after another, joined by ", ", each drawn as `FileName`. */
export function FileNames({ names }: { names: string[] }) {
  return (
    <>
      {names.map((name, i) => (
        <Fragment key={i}>
          {i > 0 && ", "}
          <FileName name={name} />
        </Fragment>
      ))}
    </>
  );
}
