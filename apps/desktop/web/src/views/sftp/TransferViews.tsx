// The tab's progress line with its failure list, and the conflict dialog.
import { useState } from "react";
import { DialogFrame } from "../../ui/DialogFrame";
import { DialogFooter } from "../../ui/DialogFooter";
import { FileName } from "../../ui/FileName";
import { shownName } from "../../ui/fileText";
import { FileIcon, FolderIcon } from "../../ui/icons";
import type { ConflictRequest } from "./tabTransfers";
import { progressLine, type ConflictChoice, type TransferState } from "./transferRules";

export function TransferLine({ transfer, onDismiss }: { transfer: TransferState; onDismiss: () => void }) {
  const line = progressLine(transfer.progress);
  if (!line && transfer.failures.length === 0) return null;
  return (
    <div className="transfer-status">
      {line && (
        <div className="transfer-line">
          <div className="transfer-text">{line.text}</div>
          <div className="transfer-bar">
            <div className="transfer-fill" style={{ width: `${line.fill}%` }} />
          </div>
        </div>
      )}
      {transfer.failures.length > 0 && (
        <div className="transfer-failures">
          {transfer.failures.map((text, i) => (
            <div key={i} className="connect-error transfer-failure">
              {text}
            </div>
          ))}
          <button type="button" className="secondary" onClick={onDismiss}>
            Dismiss
          </button>
        </div>
      )}
    </div>
  );
}

export function ConflictDialog({
  request,
  onCopy,
  onCancel,
}: {
  request: ConflictRequest;
  onCopy: (choices: ReadonlyMap<string, ConflictChoice>) => void;
  onCancel: () => void;
}) {
  const all = (choice: ConflictChoice) => new Map(request.conflicts.map((e) => [e.name, choice]));
  const [choices, setChoices] = useState<Map<string, ConflictChoice>>(() => all("overwrite"));
  const choose = (name: string, choice: ConflictChoice) => setChoices((c) => new Map(c).set(name, choice));
  return (
    <DialogFrame className="conflict-dialog" onDismiss={onCancel}>
      <h3>
        {request.conflicts.length === 1 ? (
          <>
            "<FileName name={request.conflicts[0].name} />" already exists
          </>
        ) : (
          `${request.conflicts.length} items already exist`
        )}
      </h3>
      <p className="hint">
        The destination <FileName name={request.dir} /> already contains entries with these names. Choose whether to
        overwrite or skip each one.
      </p>
      {request.conflicts.length > 1 && (
        <div className="conflict-all">
          <span>Apply to all:</span>
          <button type="button" className="secondary" onClick={() => setChoices(all("overwrite"))}>
            Overwrite
          </button>
          <button type="button" className="secondary" onClick={() => setChoices(all("skip"))}>
            Skip
          </button>
        </div>
      )}
      <div className="conflict-rows">
        {request.conflicts.map((e) => (
          <div key={e.path} className="conflict-row">
            {e.isDir ? <FolderIcon /> : <FileIcon />}
            <span className="conflict-name" title={shownName(e.name)}>
              <FileName name={e.name} />
            </span>
            <select
              aria-label={`${shownName(e.name)}: overwrite or skip`}
              value={choices.get(e.name) ?? "overwrite"}
              onChange={(ev) => choose(e.name, ev.target.value === "skip" ? "skip" : "overwrite")}
            >
              <option value="overwrite">Overwrite</option>
              <option value="skip">Skip</option>
            </select>
          </div>
        ))}
      </div>
      <DialogFooter label="Copy" onAction={() => onCopy(choices)} cancelLabel="Cancel" onCancel={onCancel} />
    </DialogFrame>
  );
}
