// The login-sized frame (360 by 480). Sign-in takes the place of the enter button.
import "./LoginFrame.css";

import { loginTexts, productName, slogan } from "../texts";
import { TitleBar } from "./TitleBar";

interface LoginFrameProps {
  entering: boolean;
  windowError: string;
  onEnter: () => void;
}

export function LoginFrame({ entering, windowError, onEnter }: LoginFrameProps) {
  return (
    <div className="frame frame--login">
      <TitleBar title={productName} />
      <main className="login">
        <p className="login__greeting">{loginTexts.heading}</p>
        <h1 className="login__product">{productName}</h1>
        <p className="login__slogan">{slogan}</p>
        {windowError ? (
          <p className="window-error" role="alert">
            {windowError}
          </p>
        ) : null}
        <button type="button" className="button button--primary" disabled={entering} onClick={onEnter}>
          {entering ? loginTexts.entering : loginTexts.enter}
        </button>
      </main>
    </div>
  );
}
