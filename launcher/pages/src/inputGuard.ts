// Keeps the web view from acting like a browser: no page context menu, no reload, print, history or zoom
// keys, no zoom by wheel and no dropping files onto the window. Installed once, in the capture phase.
import { dispatchPageEvent } from "./events";

function editable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest("input, textarea, [contenteditable]:not([contenteditable='false'])") !== null;
}

const zoomKeys = new Set(["+", "=", "-", "_", "0"]);

function guardKey(event: KeyboardEvent): void {
  const command = event.ctrlKey || event.metaKey;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  if (event.key === "F5" || (command && key === "r")) {
    event.preventDefault();
    dispatchPageEvent("orvalesk:refresh-data");
    return;
  }
  if ((command && key === "p") || (command && zoomKeys.has(event.key))) {
    event.preventDefault();
    return;
  }
  if (event.altKey && (event.key === "ArrowLeft" || event.key === "ArrowRight")) event.preventDefault();
}

function guardContextMenu(event: MouseEvent): void {
  if (!editable(event.target)) event.preventDefault();
}

function guardWheel(event: WheelEvent): void {
  if (event.ctrlKey) event.preventDefault();
}

function suppress(event: Event): void {
  event.preventDefault();
}

/** Installs the guard on `target` (the window); returns a function that removes it. */
export function installInputGuard(target: Window = window): () => void {
  const capture = { capture: true } as const;
  const wheel = { capture: true, passive: false } as const;
  target.addEventListener("keydown", guardKey, capture);
  target.addEventListener("contextmenu", guardContextMenu, capture);
  target.addEventListener("wheel", guardWheel, wheel);
  target.addEventListener("dragover", suppress, capture);
  target.addEventListener("drop", suppress, capture);
  return () => {
    target.removeEventListener("keydown", guardKey, capture);
    target.removeEventListener("contextmenu", guardContextMenu, capture);
    target.removeEventListener("wheel", guardWheel, capture);
    target.removeEventListener("dragover", suppress, capture);
    target.removeEventListener("drop", suppress, capture);
  };
}
