// The end of a form dialog: its error line, the submit button (a word ending
// in "…" and disabled while busy) and "cancel".
export interface DialogFooterProps {
  error: string | null;
  busy: boolean;
  /** Disabled besides while busy. */
  disabled?: boolean;
  label?: string;
  busyLabel?: string;
  onCancel: () => void;
}

export function DialogFooter({
  error,
  busy,
  disabled = false,
  label = "save",
  busyLabel = "saving…",
  onCancel,
}: DialogFooterProps) {
  return (
    <>
      {error !== null && <div className="connect-error">{error}</div>}
      <div className="modal-buttons">
        <button type="submit" className="primary" disabled={busy || disabled}>
          {busy ? busyLabel : label}
        </button>
        <button type="button" className="secondary" onClick={onCancel}>
          cancel
        </button>
      </div>
    </>
  );
}
