// The workspace's title bar: page title, search, status, theme and the window buttons. The bar is a
// drag area; its controls are not, so they stay clickable.
import "./TitleBar.css";

import type { MouseEvent, ReactNode } from "react";

import { appearanceStore, resolveTheme, toggleTheme } from "../appearance";
import type { WindowMode } from "../commands";
import { useStore } from "../state/store";
import { titleBarTexts } from "../texts";
import { windowButtons } from "./windowCommands";

interface TitleBarProps {
  title: string;
  windowMode: WindowMode;
  onSearch: () => void;
  onSync: () => void;
  onClose: () => void;
  /** The announcements bell, between the status button and the theme button. */
  bell?: ReactNode;
}

export function TitleBar({ title, windowMode, onSearch, onSync, onClose, bell }: TitleBarProps) {
  const appearance = useStore(appearanceStore);
  const dark = resolveTheme(appearance.choice, appearance.systemDark) === "dark";
  const maximized = windowMode === "maximized";

  const themeFromButton = (event: MouseEvent<HTMLButtonElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    toggleTheme({ x: box.left + box.width / 2, y: box.top + box.height / 2 });
  };

  return (
    <header className="title-bar">
      <h1 className="title-bar__title">{title}</h1>
      <div className="title-bar__centre">
        <button type="button" className="title-bar__search" aria-label={titleBarTexts.search} onClick={onSearch}>
          <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
            <circle cx="7" cy="7" r="4.5" />
            <path d="M10.5 10.5L14 14" />
          </svg>
          <span className="title-bar__search-text">{titleBarTexts.search}</span>
          <kbd className="title-bar__search-hint">{titleBarTexts.searchHint}</kbd>
        </button>
      </div>
      <div className="title-bar__right">
        <button
          type="button"
          className="title-bar__status"
          aria-label={titleBarTexts.statusDescription}
          data-hint={titleBarTexts.statusDescription}
          onClick={onSync}
        >
          <span className="title-bar__status-dot" aria-hidden="true" />
          <span className="title-bar__status-text">{titleBarTexts.status}</span>
        </button>
        {bell}
        <button
          type="button"
          className="icon-button"
          aria-label={dark ? titleBarTexts.toLight : titleBarTexts.toDark}
          data-hint={dark ? titleBarTexts.toLight : titleBarTexts.toDark}
          onClick={themeFromButton}
        >
          {dark ? (
            <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
              <circle cx="8" cy="8" r="3" />
              <path d="M8 1.5v1.5M8 13v1.5M1.5 8H3M13 8h1.5M3.4 3.4l1 1M11.6 11.6l1 1M3.4 12.6l1-1M11.6 4.4l1-1" />
            </svg>
          ) : (
            <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
              <path d="M13.5 9.5A5.5 5.5 0 0 1 6.5 2.5a5.5 5.5 0 1 0 7 7z" />
            </svg>
          )}
        </button>
        <span className="title-bar__divider" aria-hidden="true" />
        <div className="title-bar__buttons" role="group" aria-label={titleBarTexts.windowControls}>
          <WindowButton label={titleBarTexts.minimize} tooltip={titleBarTexts.minimize} onClick={windowButtons.minimize}>
            <path d="M2 6h8" />
          </WindowButton>
          <WindowButton
            label={maximized ? titleBarTexts.restore : titleBarTexts.maximize}
            tooltip={maximized ? titleBarTexts.restoreTooltip : titleBarTexts.maximizeTooltip}
            onClick={windowButtons.toggleMaximize}
          >
            {maximized ? <path d="M3.5 4.5h5v5h-5zM5 2.5h4.5V7" /> : <path d="M2.5 2.5h7v7h-7z" />}
          </WindowButton>
          <WindowButton label={titleBarTexts.close} tooltip={titleBarTexts.close} onClick={onClose} danger>
            <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" />
          </WindowButton>
        </div>
      </div>
    </header>
  );
}

interface WindowButtonProps {
  label: string;
  tooltip: string;
  onClick: () => void;
  danger?: boolean;
  children: ReactNode;
}

function WindowButton({ label, tooltip, onClick, danger, children }: WindowButtonProps) {
  return (
    <button
      type="button"
      className={danger ? "title-bar__button title-bar__button--danger" : "title-bar__button"}
      aria-label={label}
      data-hint={tooltip}
      onClick={onClick}
    >
      <svg viewBox="0 0 12 12" width="12" height="12" aria-hidden="true">
        {children}
      </svg>
    </button>
  );
}
