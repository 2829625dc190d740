// A modal built on the native <dialog> element: Escape and a click on the backdrop dismiss it.
import "./ModalDialog.css";

import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";

interface ModalDialogProps {
  open: boolean;
  /** Escape, or a click beside the dialog. */
  onDismiss: () => void;
  className?: string;
  role?: "dialog" | "alertdialog";
  labelledBy?: string;
  label?: string;
  /** Escape, when it should do something else than dismiss. */
  onEscape?: () => void;
  onKeyDown?: (event: KeyboardEvent<HTMLDialogElement>) => void;
  children: ReactNode;
}

export function ModalDialog(props: ModalDialogProps) {
  const { open, onDismiss, className, role, labelledBy, label, onEscape, onKeyDown, children } = props;
  const ref = useRef<HTMLDialogElement>(null);
  const escapeTaken = useRef(false);
  // Whether the pointer went down inside the panel: letting it go over the backdrop (text selected by
  // dragging past the panel's edge) sends the click to the dialog element, which is no click beside it.
  const pressedInside = useRef(false);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) {
      // Web views without modal dialogs (and test DOMs) still get an open, if not modal, dialog.
      if (typeof dialog.showModal === "function") dialog.showModal();
      else dialog.setAttribute("open", "");
    } else if (!open && dialog.open) {
      if (typeof dialog.close === "function") dialog.close();
      else dialog.removeAttribute("open");
    }
  }, [open]);

  return (
    <dialog
      ref={ref}
      className={className ? `modal ${className}` : "modal"}
      role={role}
      aria-labelledby={labelledBy}
      aria-label={label}
      onCancel={(event) => {
        // The owner decides whether the dialog closes; an Escape the key handler took is not a second one.
        event.preventDefault();
        if (!escapeTaken.current) (onEscape ?? onDismiss)();
      }}
      onKeyDown={(event) => {
        if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          // A web view may still send "cancel" for this key press, within the same task.
          escapeTaken.current = true;
          setTimeout(() => {
            escapeTaken.current = false;
          }, 0);
          (onEscape ?? onDismiss)();
          return;
        }
        onKeyDown?.(event);
      }}
      onMouseDown={(event) => {
        pressedInside.current = event.target !== event.currentTarget;
      }}
      onClick={(event) => {
        // A click on the backdrop lands on the dialog element itself, outside its panel.
        const inside = pressedInside.current;
        pressedInside.current = false;
        if (event.target === event.currentTarget && !inside) onDismiss();
      }}
    >
      {open ? <div className="modal__panel">{children}</div> : null}
    </dialog>
  );
}
