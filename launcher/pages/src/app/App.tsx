// The app root: which frame shows, and the window transitions between them.
import { useCallback, useState } from "react";

import { rejectionText } from "../bridge";
import { errorTexts } from "../texts";
import { LoginFrame } from "./LoginFrame";
import { transitionToLogin, transitionToMain } from "./windowCommands";
import { WorkspaceFrame } from "./WorkspaceFrame";

export type AppMode = "login" | "transitioning" | "main";

export function App() {
  const [mode, setMode] = useState<AppMode>("login");
  const [windowError, setWindowError] = useState("");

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
