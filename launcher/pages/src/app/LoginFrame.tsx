// The login-sized window: all of it is a drag area around the login form, with its own close button.
import "./LoginFrame.css";

import type { ReactNode } from "react";

import { titleBarTexts } from "../texts";
import { BrandLogo } from "./BrandLogo";
import { windowButtons } from "./windowCommands";

interface LoginFrameProps {
  /** The login form. */
  children: ReactNode;
}

export function LoginFrame({ children }: LoginFrameProps) {
  return (
    <div className="login-frame">
      <button
        type="button"
        className="login-frame__close"
        aria-label={titleBarTexts.close}
        data-hint={titleBarTexts.close}
        onClick={windowButtons.close}
      >
        <svg viewBox="0 0 12 12" width="12" height="12" aria-hidden="true">
          <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" />
        </svg>
      </button>
      <main className="login-frame__form">
        <BrandLogo size={44} />
        {children}
      </main>
    </div>
  );
}
