// The app root: which frame shows, the window's size for it, and what both frames share (toasts,
// confirmations, the close request and the refresh request).
import { useCallback, useEffect, useRef } from "react";

import { listen, rejectionText } from "../bridge";
import { onPageEvent, showToast } from "../events";
import { ConfirmHost } from "../overlays/ConfirmHost";
import { ToastHost } from "../overlays/ToastHost";
import { appStore, applyStoredWindowMode, runRefreshHandlers, updateApp, type AppMode } from "../state/app";
import { clearLauncherState } from "../state/launcherState";
import { sessionStore } from "../state/session";
import { useStore } from "../state/store";
import { errorTexts, frameTexts } from "../texts";
import { LoginFrame } from "./LoginFrame";
import { loginShape, transitionToLogin, transitionToMain, windowButtons } from "./windowCommands";
import { WorkspaceFrame } from "./WorkspaceFrame";

export function App() {
  const { mode, windowError } = useStore(appStore);
  const session = useStore(sessionStore);
  // The workspace's own close flow while it is shown.
  const workspaceClose = useRef<(() => void) | null>(null);

  const started = useRef(false);
  useEffect(() => {
    const atStart = !started.current;
    started.current = true;
    modeEntered(mode, atStart);
  }, [mode]);

  // The launcher holds back a close of the window (a keyboard shortcut, the task bar) and asks the page.
  useEffect(() => listen("launcher:close-requested", requestClose), []);

  function requestClose(): void {
    const current = appStore.get().mode;
    if (current === "transitioning") return;
    if (current === "main" && sessionStore.get() && workspaceClose.current) {
      workspaceClose.current();
      return;
    }
    windowButtons.close();
  }

  useEffect(
    () =>
      onPageEvent("orvalesk:refresh-data", () => {
        const user = sessionStore.get()?.user;
        if (!user || appStore.get().mode !== "main") return;
        runRefreshHandlers(user.id);
        showToast(frameTexts.refreshing, "info");
      }),
    [],
  );

  // Until sign-in exists the login frame's button enters the workspace without a session.
  const enter = useCallback(async () => {
    updateApp({ windowError: "", mode: "transitioning" });
    try {
      await transitionToMain();
      updateApp({ mode: "main" });
    } catch (reason) {
      updateApp({ windowError: rejectionText(reason, errorTexts.unknown), mode: "login" });
    }
  }, []);

  const leave = useCallback(() => {
    clearLauncherState();
    updateApp({ windowError: "", mode: "login" });
  }, []);

  const inWorkspace = mode === "main";
  return (
    <>
      {inWorkspace ? (
        <WorkspaceFrame
          session={session}
          windowError={windowError}
          onSignOut={leave}
          onCloseRequest={requestClose}
          closeFlow={workspaceClose}
        />
      ) : (
        <LoginFrame entering={mode === "transitioning"} windowError={windowError} onEnter={() => void enter()} />
      )}
      <ToastHost />
      <ConfirmHost />
    </>
  );
}

// The window follows the mode: the login size for the login form (also at start, unless the window has
// that size already: a fresh launcher's window starts in it, and a needless animation there would only
// run into a transition the page starts right after), the stored window mode for the workspace.
function modeEntered(mode: AppMode, atStart: boolean): void {
  if (mode === "login") {
    if (atStart && window.innerWidth === loginShape.width && window.innerHeight === loginShape.height) return;
    transitionToLogin().catch(() => {});
  } else if (mode === "main") {
    void applyStoredWindowMode();
  }
}
