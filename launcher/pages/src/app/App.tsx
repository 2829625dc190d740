// The app root: which frame shows, and the window transitions between them.
import { useCallback, useEffect, useState } from "react";

import { listen, rejectionText } from "../bridge";
import { errorTexts } from "../texts";
import { LoginFrame } from "./LoginFrame";
import { transitionToLogin, transitionToMain, windowButtons } from "./windowCommands";
import { WorkspaceFrame } from "./WorkspaceFrame";

export type AppMode = "login" | "transitioning" | "main";

export function App() {
  const [mode, setMode] = useState<AppMode>("login");
  const [windowError, setWindowError] = useState("");

  // The launcher holds back a close request of the window (a keyboard shortcut, the task bar) and asks the
  // page; until the close dialog exists it is answered like the title bar's close button.
  useEffect(() => listen("launcher:close-requested", windowButtons.close), []);

  const enter = useCallback(async () => {
    setWindowError("");
    setMode("transitioning");
    try {
      await transitionToMain();
      setMode("main");
    } catch (reason) {
      setWindowError(rejectionText(reason, errorTexts.unknown));
      setMode("login");
    }
  }, []);

  // The login frame shows first, so the workspace is never squeezed into the shrinking window.
  const leave = useCallback(async () => {
    setWindowError("");
    setMode("login");
    try {
      await transitionToLogin();
    } catch (reason) {
      setWindowError(rejectionText(reason, errorTexts.unknown));
    }
  }, []);

  if (mode === "main") return <WorkspaceFrame windowError={windowError} onLeave={() => void leave()} />;
  return <LoginFrame entering={mode === "transitioning"} windowError={windowError} onEnter={() => void enter()} />;
}
