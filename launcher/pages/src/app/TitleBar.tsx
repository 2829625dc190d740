// The frameless window's own title bar. The bar is a drag area (see app.css); its buttons are not, so
// they stay clickable.
import "./TitleBar.css";

import type { ReactNode } from "react";

import { titleBarTexts } from "../texts";
import { windowButtons, type WindowMode } from "./windowCommands";

interface TitleBarProps {
  title: string;
  /** Offers the maximize button (reflecting this mode) when given. */
  windowMode?: WindowMode;
  /** Further controls shown before the window buttons. */
  actions?: ReactNode;
}

export function TitleBar({ title, windowMode, actions }: TitleBarProps) {
  const maximized = windowMode === "maximized";
  return (
    <header className="title-bar">
      <span className="title-bar__title">{title}</span>
      {actions ? <div className="title-bar__actions">{actions}</div> : null}
      <div className="title-bar__buttons">
        <WindowButton label={titleBarTexts.minimize} onClick={windowButtons.minimize}>
          <path d="M2 6h8" />
        </WindowButton>
        {windowMode !== undefined && windowMode !== "fullscreen" ? (
          <WindowButton
            label={maximized ? titleBarTexts.restore : titleBarTexts.maximize}
            onClick={windowButtons.toggleMaximize}
          >
            {maximized ? <path d="M3.5 4.5h5v5h-5zM5 2.5h4.5V7" /> : <path d="M2.5 2.5h7v7h-7z" />}
          </WindowButton>
        ) : null}
        <WindowButton label={titleBarTexts.close} onClick={windowButtons.close} danger>
          <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" />
        </WindowButton>
      </div>
    </header>
  );
}

interface WindowButtonProps {
  label: string;
  onClick: () => void;
  danger?: boolean;
  children: ReactNode;
}

function WindowButton({ label, onClick, danger, children }: WindowButtonProps) {
  return (
    <button
      type="button"
      className={danger ? "title-bar__button title-bar__button--danger" : "title-bar__button"}
      aria-label={label}
      title={label}
      onClick={onClick}
    >
      <svg viewBox="0 0 12 12" width="12" height="12" aria-hidden="true">
        {children}
      </svg>
    </button>
  );
}
