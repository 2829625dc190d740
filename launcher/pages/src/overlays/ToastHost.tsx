// Toasts requested anywhere through the window event "orvalesk:toast": the three newest stay, each for
// a time that grows with its text, paused while pointed at. They are drawn in front of every dialog: a
// modal dialog lies in the top layer and leaves everything outside it inert, so the toasts' region lives
// inside the newest open modal dialog (in the document's body when none is open), shown there as a popover
// in the top layer, above that dialog and its backdrop.
import "./ToastHost.css";

import { useEffect, useLayoutEffect, useRef, useState, type AnimationEvent } from "react";
import { createPortal } from "react-dom";

import { onPageEvent, type ToastTone } from "../events";
import { toastTexts } from "../texts";
import { newestModal, onModalsChanged } from "./ModalDialog";
import { leaveDuration, minimumResume, toastLifetime, visibleToasts } from "./toastTiming";

interface Toast {
  id: number;
  message: string;
  tone: ToastTone;
  lifetime: number;
}

const tones: readonly ToastTone[] = ["success", "error", "warning", "info"];

/** Whether the element can be shown in the top layer. */
function layered(element: HTMLElement): element is HTMLElement & { showPopover(): void } {
  return typeof (element as { showPopover?: unknown }).showPopover === "function";
}

function createRegion(): HTMLDivElement {
  const region = document.createElement("div");
  region.className = "toast-host";
  region.setAttribute("role", "status");
  region.setAttribute("aria-live", "polite");
  region.setAttribute("popover", "manual");
  return region;
}

export function ToastHost() {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const next = useRef(0);
  // The region is the page's own element, not one that React places, so that it can move between dialogs
  // while its toasts (rendered into it) keep their state.
  const [region] = useState(createRegion);
  // How many times the region has moved; a move starts the toasts' animations anew.
  const [moves, setMoves] = useState(0);

  useLayoutEffect(() => {
    const place = () => {
      const holder = newestModal() ?? document.body;
      if (region.parentNode === holder) return;
      const moved = region.parentNode !== null;
      // Taken out of the document, a shown popover is hidden; shown again, it goes on top of the top layer.
      holder.append(region);
      if (layered(region)) region.showPopover();
      if (moved) setMoves((count) => count + 1);
    };
    place();
    const stop = onModalsChanged(place);
    return () => {
      stop();
      region.remove();
    };
  }, [region]);

  useEffect(
    () =>
      onPageEvent("orvalesk:toast", (detail) => {
        const message = typeof detail?.message === "string" ? detail.message : "";
        const tone = detail?.tone && tones.includes(detail.tone) ? detail.tone : "info";
        const toast = { id: ++next.current, message, tone, lifetime: toastLifetime(message) };
        setToasts((list) => [...list, toast].slice(-visibleToasts));
      }),
    [],
  );

  const remove = (id: number) => setToasts((list) => list.filter((t) => t.id !== id));

  return createPortal(
    toasts.map((toast) => <ToastCard key={toast.id} toast={toast} moves={moves} onGone={() => remove(toast.id)} />),
    region,
  );
}

function ToastCard({ toast, moves, onGone }: { toast: Toast; moves: number; onGone: () => void }) {
  const [leaving, setLeaving] = useState(false);
  const [paused, setPaused] = useState(false);
  // Whether the entrance has played: a card that moves with its region does not enter again.
  const [entered, setEntered] = useState(false);
  // The part of its life that had passed when the card last moved, where its life line goes on from.
  const [lifePassed, setLifePassed] = useState(0);
  const movesSeen = useRef(moves);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const remaining = useRef(toast.lifetime);
  const startedAt = useRef(0);
  const gone = useRef(onGone);
  gone.current = onGone;

  const leave = () => {
    clearTimeout(timer.current);
    setLeaving(true);
    timer.current = setTimeout(() => gone.current(), leaveDuration);
  };

  const run = (ms: number) => {
    clearTimeout(timer.current);
    startedAt.current = Date.now();
    remaining.current = ms;
    timer.current = setTimeout(leave, ms);
  };

  useEffect(() => {
    run(toast.lifetime);
    return () => clearTimeout(timer.current);
  }, []);

  const pause = () => {
    if (leaving) return;
    clearTimeout(timer.current);
    remaining.current = Math.max(0, remaining.current - (Date.now() - startedAt.current));
    setPaused(true);
  };

  const resume = () => {
    if (leaving || !paused) return;
    setPaused(false);
    run(Math.max(minimumResume, remaining.current));
  };

  useLayoutEffect(() => {
    if (moves === movesSeen.current) return;
    movesSeen.current = moves;
    const left = paused ? remaining.current : remaining.current - (Date.now() - startedAt.current);
    setLifePassed(Math.min(toast.lifetime, Math.max(0, toast.lifetime - left)));
  }, [moves]);

  const entrance = (event: AnimationEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) setEntered(true);
  };

  const className = `toast toast--${toast.tone}${entered ? " toast--entered" : ""}${leaving ? " toast--leaving" : ""}${paused ? " toast--paused" : ""}`;
  return (
    <div className={className} onMouseEnter={pause} onMouseLeave={resume} onAnimationEnd={entrance}>
      <span className="toast__icon" aria-hidden="true">
        <ToneIcon tone={toast.tone} />
      </span>
      <p className="toast__message">{toast.message}</p>
      <button type="button" className="toast__close" aria-label={toastTexts.close} data-hint={toastTexts.close} onClick={leave}>
        <svg viewBox="0 0 12 12" width="10" height="10" aria-hidden="true">
          <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" />
        </svg>
      </button>
      <span className="toast__life" style={{ animationDuration: `${toast.lifetime}ms`, animationDelay: `-${lifePassed}ms` }} />
    </div>
  );
}

function ToneIcon({ tone }: { tone: ToastTone }) {
  const path =
    tone === "success"
      ? "M3.5 6.2l1.8 1.8 3.4-3.6"
      : tone === "error"
        ? "M4 4l4 4M8 4l-4 4"
        : tone === "warning"
          ? "M6 3.2v3.4M6 8.4v.2"
          : "M6 5.4v3.2M6 3.4v.2";
  return (
    <svg viewBox="0 0 12 12" width="12" height="12">
      <path d={path} />
    </svg>
  );
}
