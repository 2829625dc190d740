// Toasts requested anywhere through the window event "orvalesk:toast": the three newest stay, each for
// a time that grows with its text, paused while pointed at.
import "./ToastHost.css";

import { useEffect, useRef, useState } from "react";

import { onPageEvent, type ToastTone } from "../events";
import { toastTexts } from "../texts";
import { leaveDuration, minimumResume, toastLifetime, visibleToasts } from "./toastTiming";

interface Toast {
  id: number;
  message: string;
  tone: ToastTone;
  lifetime: number;
}

const tones: readonly ToastTone[] = ["success", "error", "warning", "info"];

export function ToastHost() {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const next = useRef(0);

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

  return (
    <div className="toast-host" aria-live="polite" role="status">
      {toasts.map((toast) => (
        <ToastCard key={toast.id} toast={toast} onGone={() => remove(toast.id)} />
      ))}
    </div>
  );
}

function ToastCard({ toast, onGone }: { toast: Toast; onGone: () => void }) {
  const [leaving, setLeaving] = useState(false);
  const [paused, setPaused] = useState(false);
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

  const className = `toast toast--${toast.tone}${leaving ? " toast--leaving" : ""}${paused ? " toast--paused" : ""}`;
  return (
    <div className={className} onMouseEnter={pause} onMouseLeave={resume}>
      <span className="toast__icon" aria-hidden="true">
        <ToneIcon tone={toast.tone} />
      </span>
      <p className="toast__message">{toast.message}</p>
      <button type="button" className="toast__close" aria-label={toastTexts.close} data-hint={toastTexts.close} onClick={leave}>
        <svg viewBox="0 0 12 12" width="10" height="10" aria-hidden="true">
          <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" />
        </svg>
      </button>
      <span className="toast__life" style={{ animationDuration: `${toast.lifetime}ms` }} />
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
