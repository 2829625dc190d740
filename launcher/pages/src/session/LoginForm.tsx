// The login form: account, password, remember box and the platform check's state. Everything it shows
// from outside (the platform's messages) is rendered as text.
import "./LoginForm.css";

import { type FormEvent, useEffect, useRef, useState } from "react";

import { useStore } from "../state/store";
import { loginFormTexts, pagesVersion, productName } from "../texts";
import { cleanAccountInput, type FrameState, type SessionController } from "./sessionController";

interface LoginFormProps {
  controller: SessionController;
  frame: Pick<FrameState, "authStatus" | "startup" | "windowError">;
}

export const shakeMs = 420;

export function LoginForm({ controller, frame }: LoginFormProps) {
  const remembered = controller.rememberedAccount();
  const [account, setAccount] = useState(() => cleanAccountInput(remembered));
  const [password, setPassword] = useState("");
  const [remember, setRemember] = useState(remembered !== "");
  const [showPassword, setShowPassword] = useState(false);
  const [shaking, setShaking] = useState(false);
  const fieldMessage = useStore(controller.fieldMessage);
  const passwordInput = useRef<HTMLInputElement>(null);
  const previousStatus = useRef(frame.authStatus);

  const { authStatus, startup, windowError } = frame;
  const enabled = authStatus === "idle" && startup.state === "ready";
  // Checking the platform, signing in, opening the workspace: the button names what it waits for.
  const busy = startup.state === "loading" || authStatus !== "idle";

  // A submission that ends with a window message shakes the form and puts the cursor in the password.
  useEffect(() => {
    const ended = previousStatus.current === "submitting" && authStatus === "idle";
    previousStatus.current = authStatus;
    if (!ended || !windowError) return;
    setShaking(true);
    passwordInput.current?.focus();
    const timer = setTimeout(() => setShaking(false), shakeMs);
    return () => clearTimeout(timer);
  }, [authStatus, windowError]);

  async function submit(event: FormEvent): Promise<void> {
    event.preventDefault();
    if (!enabled) return;
    // The password goes once the platform was asked; a refusal of the form's own check keeps it.
    if (await controller.signIn({ account, password, remember })) setPassword("");
  }

  const label =
    startup.state === "loading"
      ? loginFormTexts.checking
      : authStatus === "submitting"
        ? loginFormTexts.submitting
        : authStatus === "transitioning"
          ? loginFormTexts.transitioning
          : loginFormTexts.submit;

  return (
    <form
      className={`login-form${windowError || fieldMessage ? " login-form--noted" : ""}${shaking ? " login-form--shake" : ""}`}
      onSubmit={(event) => void submit(event)}
      noValidate
    >
      <header className="login-form__header">
        <h1 className="login-form__product">{productName}</h1>
        <p className="login-form__tagline">{loginFormTexts.tagline}</p>
        {/* A message takes the greeting's place: the window keeps its size, and every state fits it. */}
        {windowError ? null : (
          <>
            <h2 className="login-form__welcome">{loginFormTexts.welcome}</h2>
            <p className="login-form__hint">{loginFormTexts.hint}</p>
          </>
        )}
      </header>
      {windowError ? (
        <p className="login-form__alert" role="alert">
          {windowError}
        </p>
      ) : null}
      <label className="login-form__field">
        <span>{loginFormTexts.accountLabel}</span>
        <input
          name="account"
          autoComplete="username"
          placeholder={loginFormTexts.accountPlaceholder}
          maxLength={64}
          value={account}
          disabled={!enabled}
          onChange={(event) => {
            setAccount(cleanAccountInput(event.target.value));
            controller.clearFieldMessage();
          }}
        />
      </label>
      <label className="login-form__field">
        <span>{loginFormTexts.passwordLabel}</span>
        <span className="login-form__password">
          <input
            ref={passwordInput}
            name="password"
            type={showPassword ? "text" : "password"}
            autoComplete="current-password"
            placeholder={loginFormTexts.passwordPlaceholder}
            maxLength={256}
            value={password}
            disabled={!enabled}
            onChange={(event) => {
              setPassword(event.target.value);
              controller.clearFieldMessage();
            }}
          />
          <button
            type="button"
            className="login-form__reveal"
            aria-label={showPassword ? loginFormTexts.hidePassword : loginFormTexts.showPassword}
            onClick={() => setShowPassword((shown) => !shown)}
          >
            {showPassword ? loginFormTexts.hidePassword : loginFormTexts.showPassword}
          </button>
        </span>
      </label>
      {fieldMessage ? (
        <p className="login-form__field-message" role="alert">
          {fieldMessage}
        </p>
      ) : null}
      <label className="login-form__remember">
        <input type="checkbox" checked={remember} disabled={!enabled} onChange={(event) => setRemember(event.target.checked)} />
        <span>{loginFormTexts.remember}</span>
      </label>
      <button
        type="submit"
        className={`button button--primary login-form__submit${authStatus === "transitioning" ? " login-form__submit--success" : ""}${busy ? " login-form__submit--busy" : ""}`}
        disabled={!enabled}
      >
        {label}
      </button>
      <footer className="login-form__footer">
        {startup.state === "error" ? (
          <>
            <span className="login-form__service login-form__service--failed">{loginFormTexts.serviceFailed}</span>
            <button type="button" className="button button--quiet" onClick={() => void controller.checkPlatform()}>
              {loginFormTexts.retry}
            </button>
          </>
        ) : (
          <>
            <span className="login-form__service">
              {loginFormTexts.service}
              {startup.state === "loading" ? loginFormTexts.serviceChecking : loginFormTexts.serviceReady}
            </span>
            <span className="login-form__version">v{pagesVersion}</span>
          </>
        )}
      </footer>
    </form>
  );
}
