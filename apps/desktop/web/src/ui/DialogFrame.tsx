// The frame every dialog shares: a backdrop over the page and the dialog's
// box, a form when the dialog submits. A dialog that may be dismissed closes
// on a click on the backdrop and on Escape; one without `onDismiss` ends only
// through its own buttons. The dialog takes the focus when it opens, keeps it
// while open and gives it back when it closes (see layers.ts).
import { useRef, type FormEvent, type MouseEvent, type ReactNode } from "react";
import { useLayer } from "./layers";
import "./dialog.css";

export interface DialogFrameProps {
  /** Classes of the box besides "modal". */
  className?: string;
  role?: string;
  onDismiss?: () => void;
  onSubmit?: (e: FormEvent) => void;
  children: ReactNode;
}

export function DialogFrame({ className, role = "dialog", onDismiss, onSubmit, children }: DialogFrameProps) {
  const box = useRef<HTMLFormElement & HTMLDivElement>(null);
  useLayer(box, { kind: "dialog", onEscape: onDismiss });
  const classes = className ? `modal ${className}` : "modal";
  // Clicks inside the box never reach the backdrop.
  const inside = onDismiss ? (e: MouseEvent) => e.stopPropagation() : undefined;
  const props = { ref: box, className: classes, role, "aria-modal": true, tabIndex: -1, onClick: inside };
  return (
    <div className="modal-backdrop" onClick={onDismiss}>
      {onSubmit ? (
        <form {...props} onSubmit={onSubmit}>
          {children}
        </form>
      ) : (
        <div {...props}>{children}</div>
      )}
    </div>
  );
}
