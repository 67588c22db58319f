// The frame every dialog shares: a backdrop over the page and the dialog's
// box, a form when the dialog submits. A dialog that may be dismissed closes
// on a click on the backdrop; one without `onDismiss` ends only through its
// own buttons.
import type { FormEvent, MouseEvent, ReactNode } from "react";
import "./dialog.css";

export interface DialogFrameProps {
  /** Classes of the box besides "modal". */
  className?: string;
  role?: string;
  onDismiss?: () => void;
  onSubmit?: (e: FormEvent) => void;
  children: ReactNode;
}

export function DialogFrame({ className, role, onDismiss, onSubmit, children }: DialogFrameProps) {
  const classes = className ? `modal ${className}` : "modal";
  // Clicks inside the box never reach the backdrop.
  const inside = onDismiss ? (e: MouseEvent) => e.stopPropagation() : undefined;
  return (
    <div className="modal-backdrop" onClick={onDismiss}>
      {onSubmit ? (
        <form className={classes} role={role} onSubmit={onSubmit} onClick={inside}>
          {children}
        </form>
      ) : (
        <div className={classes} role={role} onClick={inside}>
          {children}
        </div>
      )}
    </div>
  );
}
