import "./styles/base.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./app/App";
import { applyStartAppearance, followSystemTheme } from "./appearance";
import { installInputGuard } from "./inputGuard";
import { startSignIn } from "./session/appSession";
import { startLauncherState } from "./state/launcherState";
import { startSessionReporting } from "./state/session";

// Before the first render, so the first frame already has the user's theme and size, and before any
// component exists, so no launcher event is missed.
applyStartAppearance();
followSystemTheme();
installInputGuard();
startSessionReporting();
startLauncherState();
startSignIn();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
