// The page's own tooltips: a control names its purpose in `data-hint`, and this host shows that text
// beside it while the pointer rests on it or the keyboard has put it in focus. A native tooltip (`title`)
// is drawn by the web view's host window and stays where it was when a dialog opens under a pointer that
// did not move; this one goes at any press, key, scroll or opened dialog, and never shows for a control
// that an open dialog holds out of reach.
import "./HintHost.css";

import { useEffect, useRef } from "react";

import { dialogHoldsPage } from "./ModalDialog";

export const hintDelayMs = 500;
const gap = 6;
const margin = 4;

/** Whether the element can be shown in the top layer, above an open modal dialog. */
function layered(element: HTMLElement): element is HTMLElement & { showPopover(): void; hidePopover(): void } {
  return typeof (element as { showPopover?: unknown }).showPopover === "function";
}

function anchorOf(target: EventTarget | null): HTMLElement | null {
  return target instanceof Element ? target.closest<HTMLElement>("[data-hint]") : null;
}

export function HintHost() {
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const hint = ref.current;
    if (!hint) return;
    let anchor: HTMLElement | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let shown = false;

    const hide = () => {
      clearTimeout(timer);
      timer = undefined;
      anchor = null;
      if (!shown) return;
      shown = false;
      if (layered(hint)) hint.hidePopover();
      hint.hidden = true;
    };

    const show = (target: HTMLElement) => {
      const text = target.dataset.hint;
      if (!text || !target.isConnected) return hide();
      if (dialogHoldsPage() && target.closest("dialog[open]") === null) return hide();
      hint.textContent = text;
      hint.hidden = false;
      // Shown last, it lies above any dialog that is open (both are in the top layer).
      if (layered(hint) && !shown) hint.showPopover();
      shown = true;
      const box = target.getBoundingClientRect();
      const own = hint.getBoundingClientRect();
      let top = box.bottom + gap;
      if (top + own.height > window.innerHeight - margin) top = Math.max(margin, box.top - gap - own.height);
      const left = Math.min(Math.max(margin, box.left + box.width / 2 - own.width / 2), window.innerWidth - own.width - margin);
      hint.style.left = `${Math.max(margin, left)}px`;
      hint.style.top = `${top}px`;
    };

    const over = (event: PointerEvent) => {
      const target = anchorOf(event.target);
      if (target === anchor) return;
      hide();
      if (!target) return;
      anchor = target;
      timer = setTimeout(() => show(target), hintDelayMs);
    };
    const out = (event: PointerEvent) => {
      if (anchor && !(event.relatedTarget instanceof Node && anchor.contains(event.relatedTarget))) hide();
    };
    const focus = (event: FocusEvent) => {
      const target = anchorOf(event.target);
      if (!target || target !== event.target || !target.matches(":focus-visible")) return;
      hide();
      anchor = target;
      show(target);
    };
    const blur = (event: FocusEvent) => {
      if (anchor && anchor === event.target) hide();
    };

    const capture = { capture: true, passive: true } as const;
    document.addEventListener("pointerover", over, capture);
    document.addEventListener("pointerout", out, capture);
    document.addEventListener("focusin", focus, capture);
    document.addEventListener("focusout", blur, capture);
    for (const name of ["pointerdown", "keydown", "wheel", "scroll"] as const) document.addEventListener(name, hide, capture);
    // A dialog that opens (by a click, a key or on its own) takes over the window.
    const dialogs = new MutationObserver(hide);
    dialogs.observe(document.body, { subtree: true, attributes: true, attributeFilter: ["open"] });
    return () => {
      hide();
      dialogs.disconnect();
      document.removeEventListener("pointerover", over, capture);
      document.removeEventListener("pointerout", out, capture);
      document.removeEventListener("focusin", focus, capture);
      document.removeEventListener("focusout", blur, capture);
      for (const name of ["pointerdown", "keydown", "wheel", "scroll"] as const) document.removeEventListener(name, hide, capture);
    };
  }, []);

  return <div ref={ref} className="hint" role="tooltip" popover="manual" hidden />;
}
