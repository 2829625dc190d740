// The login-sized window: all of it is a drag area around the login form, with its own close button.
import "./LoginFrame.css";

import { loginTexts, productName, slogan, titleBarTexts } from "../texts";
import { BrandLogo } from "./BrandLogo";
import { windowButtons } from "./windowCommands";

interface LoginFrameProps {
  entering: boolean;
  windowError: string;
  onEnter: () => void;
}

export function LoginFrame({ entering, windowError, onEnter }: LoginFrameProps) {
  return (
    <div className="login-frame">
      <button
        type="button"
        className="login-frame__close"
        aria-label={titleBarTexts.close}
        title={titleBarTexts.close}
        onClick={windowButtons.close}
      >
        <svg viewBox="0 0 12 12" width="12" height="12" aria-hidden="true">
          <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" />
        </svg>
      </button>
      <main className="login-frame__form">
        <BrandLogo size={48} />
        <h1 className="login-frame__product">{productName}</h1>
        <p className="login-frame__slogan">{slogan}</p>
        <p className="login-frame__greeting">{loginTexts.heading}</p>
        {windowError ? (
          <p className="window-error" role="alert">
            {windowError}
          </p>
        ) : null}
        <button type="button" className="button button--primary login-frame__enter" disabled={entering} onClick={onEnter}>
          {entering ? loginTexts.entering : loginTexts.enter}
        </button>
      </main>
    </div>
  );
}
