// Asks how to close while signed in: to the tray (minimized, on a desktop that shows no tray) or out of the
// launcher, with a warning when downloads or an application are running, and a box to stop asking.
import "./CloseDialog.css";

import { useEffect, useId, useRef, useState } from "react";

import { ModalDialog } from "../overlays/ModalDialog";
import { closeTexts } from "../texts";
import { BrandLogo } from "./BrandLogo";
import { useTrayAvailable } from "./trayState";

export type CloseChoice = "tray" | "exit";

interface CloseDialogProps {
  open: boolean;
  /** The choice each opening starts with. */
  initialChoice: CloseChoice;
  activeDownloads: number;
  applicationRunning: boolean;
  onCancel: () => void;
  onConfirm: (choice: CloseChoice, remember: boolean) => void;
}

export function closeBanner(activeDownloads: number, applicationRunning: boolean): string | null {
  if (activeDownloads > 0 && applicationRunning) return closeTexts.bannerBoth(activeDownloads);
  if (activeDownloads > 0) return closeTexts.bannerDownloads(activeDownloads);
  if (applicationRunning) return closeTexts.bannerRunning;
  return null;
}

export function CloseDialog(props: CloseDialogProps) {
  const { open, initialChoice, activeDownloads, applicationRunning, onCancel, onConfirm } = props;
  const [choice, setChoice] = useState<CloseChoice>(initialChoice);
  const [remember, setRemember] = useState(false);
  const panel = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const name = useId();
  const tray = useTrayAvailable();

  // Each opening starts over in the render that shows the dialog: a reset left to an effect would render
  // after the dialog is up and swallow a choice clicked in between.
  const [shown, setShown] = useState({ open, initialChoice });
  if (shown.open !== open || shown.initialChoice !== initialChoice) {
    setShown({ open, initialChoice });
    if (open) {
      setChoice(initialChoice);
      setRemember(false);
    }
  }

  useEffect(() => {
    if (!open) return;
    const timer = setTimeout(() => panel.current?.focus(), 30);
    return () => clearTimeout(timer);
  }, [open]);

  const banner = closeBanner(activeDownloads, applicationRunning);
  return (
    <ModalDialog
      open={open}
      onDismiss={onCancel}
      className="close-dialog"
      labelledBy={titleId}
      onKeyDown={(event) => {
        // A focused button answers Enter itself.
        if (event.key === "Enter" && !(event.target instanceof HTMLButtonElement)) {
          event.preventDefault();
          onConfirm(choice, remember);
        } else if (event.key === "ArrowUp" || event.key === "ArrowDown") {
          event.preventDefault();
          setChoice((current) => (current === "tray" ? "exit" : "tray"));
        }
      }}
    >
      <div className="close-dialog__content" ref={panel} tabIndex={-1}>
        <header className="modal__header">
          <BrandLogo size={24} />
          <h2 className="modal__title" id={titleId}>
            {closeTexts.title}
          </h2>
          <button
            type="button"
            className="icon-button"
            aria-label={closeTexts.dismiss}
            data-hint={closeTexts.dismissTooltip}
            onClick={onCancel}
          >
            <svg viewBox="0 0 12 12" width="12" height="12" aria-hidden="true">
              <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" />
            </svg>
          </button>
        </header>
        {banner ? (
          <p className="close-dialog__banner" role="alert">
            {banner}
          </p>
        ) : null}
        <div className="close-dialog__choices" role="radiogroup" aria-label={closeTexts.choices}>
          {(["tray", "exit"] as const).map((value) => (
            <label key={value} className={`close-dialog__choice${choice === value ? " close-dialog__choice--checked" : ""}`}>
              <input
                type="radio"
                name={name}
                value={value}
                checked={choice === value}
                onChange={() => setChoice(value)}
              />
              <span>{value === "exit" ? closeTexts.exit : tray ? closeTexts.tray : closeTexts.minimize}</span>
              {value === "tray" ? <span className="chip chip--accent">{closeTexts.recommended}</span> : null}
            </label>
          ))}
        </div>
        <label className="close-dialog__remember">
          <input type="checkbox" checked={remember} onChange={(event) => setRemember(event.target.checked)} />
          <span>{closeTexts.dontAskAgain}</span>
        </label>
        <div className="modal__buttons">
          <button type="button" className="button button--quiet" onClick={onCancel}>
            {closeTexts.cancel}
          </button>
          <button type="button" className="button button--primary" onClick={() => onConfirm(choice, remember)}>
            {closeTexts.confirm}
          </button>
        </div>
      </div>
    </ModalDialog>
  );
}
