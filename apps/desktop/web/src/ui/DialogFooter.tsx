// The end of a dialog: its error line, the action button (a word ending in
// "…" and disabled while busy) and the button that cancels. Form dialogs
// submit with Enter, so their action is the form's submit button; a
// confirmation runs its action on click.
export interface DialogFooterProps {
  error?: string | null;
  busy?: boolean;
  /** Disabled besides while busy. */
  disabled?: boolean;
  /** The action's word; null for a dialog that only cancels. */
  label?: string | null;
  busyLabel?: string;
  /** A destructive action, shown red. */
  danger?: boolean;
  /** Runs on click instead of submitting the form. */
  onAction?: () => void;
  /** The form dialogs say "cancel", the confirmations and prompts "Cancel". */
  cancelLabel?: "cancel" | "Cancel";
  /** The cancel button takes the focus when the dialog opens. */
  focusCancel?: boolean;
  onCancel: () => void;
}

export function DialogFooter({
  error = null,
  busy = false,
  disabled = false,
  label = "save",
  busyLabel = "saving…",
  danger = false,
  onAction,
  cancelLabel = "cancel",
  focusCancel = false,
  onCancel,
}: DialogFooterProps) {
  return (
    <>
      {error !== null && <div className="connect-error">{error}</div>}
      <div className="modal-buttons">
        {label !== null && (
          <button
            type={onAction ? "button" : "submit"}
            className={danger ? "danger-btn" : "primary"}
            disabled={busy || disabled}
            onClick={onAction}
          >
            {busy ? busyLabel : label}
          </button>
        )}
        <button type="button" className="secondary" data-autofocus={focusCancel ? "" : undefined} onClick={onCancel}>
          {cancelLabel}
        </button>
      </div>
    </>
  );
}
