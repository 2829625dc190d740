// A modal built on the native <dialog> element: Escape and a click on the backdrop dismiss it, and Tab
// and Shift+Tab cycle through its controls.
import "./ModalDialog.css";

import { useEffect, useLayoutEffect, useRef, type KeyboardEvent, type ReactNode } from "react";

/** Whether a dialog holds the page: the page's own keys then do nothing behind it. */
export function dialogHoldsPage(): boolean {
  return document.querySelector("dialog[open]") !== null;
}

// The modal dialogs open now, the newest last. A modal dialog leaves everything outside it inert, so
// what has to stay in front of it and in reach (the toasts) moves into the newest one.
const openModals: HTMLDialogElement[] = [];
const modalWatchers = new Set<() => void>();

function modalsChanged(): void {
  for (const watcher of [...modalWatchers]) watcher();
}

function modalOpened(dialog: HTMLDialogElement): void {
  const at = openModals.indexOf(dialog);
  if (at !== -1) openModals.splice(at, 1);
  openModals.push(dialog);
  modalsChanged();
}

function modalClosed(dialog: HTMLDialogElement): void {
  const at = openModals.indexOf(dialog);
  if (at === -1) return;
  openModals.splice(at, 1);
  modalsChanged();
}

/** The modal dialog opened last of those still open, or null. */
export function newestModal(): HTMLDialogElement | null {
  for (let at = openModals.length - 1; at >= 0; at -= 1) {
    const dialog = openModals[at]!;
    if (dialog.open && dialog.isConnected) return dialog;
  }
  return null;
}

/** Calls `watcher` whenever a modal dialog opens or closes; returns a function that stops it. */
export function onModalsChanged(watcher: () => void): () => void {
  modalWatchers.add(watcher);
  return () => modalWatchers.delete(watcher);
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
function cycleTab(dialog: HTMLElement, event: globalThis.KeyboardEvent): void {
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
      modalOpened(dialog);
    } else if (!open && dialog.open) {
      if (typeof dialog.close === "function") dialog.close();
      else dialog.removeAttribute("open");
      modalClosed(dialog);
    }
  }, [open]);

  // Before the dialog leaves the document, so that what lives inside it moves out first.
  useLayoutEffect(() => {
    const dialog = ref.current;
    return () => {
      if (dialog) modalClosed(dialog);
    };
  }, []);

  // Listened to on the element itself, not through React: the toasts shown inside the dialog belong to
  // another part of the page, and their keys and presses count as the dialog's too.
  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const key = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Tab" && !event.altKey && !event.ctrlKey && !event.metaKey) cycleTab(dialog, event);
    };
    const press = (event: MouseEvent) => {
      pressedInside.current = event.target !== dialog;
    };
    dialog.addEventListener("keydown", key);
    dialog.addEventListener("mousedown", press);
    return () => {
      dialog.removeEventListener("keydown", key);
      dialog.removeEventListener("mousedown", press);
    };
  }, []);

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
        // A Tab that went round inside the dialog is not the owner's.
        if (event.key === "Tab" && event.defaultPrevented) return;
        onKeyDown?.(event);
      }}
      onClose={(event) => {
        // Closed by the web view itself (not through `open`).
        if (!event.currentTarget.open) modalClosed(event.currentTarget);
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
