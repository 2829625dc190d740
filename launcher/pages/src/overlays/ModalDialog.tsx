// A modal built on the native <dialog> element: Escape and a click on the backdrop dismiss it, and Tab
// and Shift+Tab cycle through its controls.
import "./ModalDialog.css";

import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";

/** Whether a dialog holds the page: the page's own keys then do nothing behind it. */
export function dialogHoldsPage(): boolean {
  return document.querySelector("dialog[open]") !== null;
}

const focusable = "a[href], button, input, select, textarea, summary, [tabindex]";

/** The controls of `root` that Tab stops at, in document order: one per group of radio buttons. */
export function tabStops(root: HTMLElement): HTMLElement[] {
  const shown = (element: HTMLElement) => typeof element.checkVisibility !== "function" || element.checkVisibility({ visibilityProperty: true });
  const stops = [...root.querySelectorAll<HTMLElement>(focusable)].filter(
    (element) => element.tabIndex >= 0 && !(element as HTMLButtonElement).disabled && element.closest("[inert]") === null && shown(element),
  );
  return stops.filter((element) => {
    if (!(element instanceof HTMLInputElement) || element.type !== "radio" || !element.name) return true;
    const group = stops.filter((other) => other instanceof HTMLInputElement && other.type === "radio" && other.name === element.name) as HTMLInputElement[];
    return element === (group.find((radio) => radio.checked) ?? group[0]);
  });
}

/**
 * Keeps Tab inside the dialog: past its last control it goes back to the first, and Shift+Tab before the
 * first goes to the last. A modal dialog alone would let the focus leave the page for the web view's
 * own stops, where nothing shows it.
 */
function cycleTab(dialog: HTMLElement, event: KeyboardEvent<HTMLElement>): void {
  const stops = tabStops(dialog);
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (!first || !last) {
    event.preventDefault();
    return;
  }
  const at = stops.indexOf(document.activeElement as HTMLElement);
  if (event.shiftKey && at <= 0) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (at === -1 || at === stops.length - 1)) {
    event.preventDefault();
    first.focus();
  }
}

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
        if (event.key === "Tab" && !event.altKey && !event.ctrlKey && !event.metaKey) {
          cycleTab(event.currentTarget, event);
          if (event.defaultPrevented) return;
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
