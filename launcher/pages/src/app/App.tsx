// The app root: which frame shows, the window's size for it, and what both frames share (toasts,
// confirmations, the close request and the refresh request).
import { useEffect, useRef } from "react";

import { listen } from "../bridge";
import { onPageEvent, showToast } from "../events";
import { ConfirmHost } from "../overlays/ConfirmHost";
import { HintHost } from "../overlays/HintHost";
import { ToastHost } from "../overlays/ToastHost";
import { ResourceStateContext, useResourceStateHandle } from "../resources/useResourceState";
import { sessionController } from "../session/appSession";
import { LoginForm } from "../session/LoginForm";
import { appStore, applyStoredWindowMode, runRefreshHandlers, type AppMode } from "../state/app";
import { sessionStore } from "../state/session";
import { useStore } from "../state/store";
import { frameTexts } from "../texts";
import { UpdateReminder } from "../update/UpdateReminder";
import { LoginFrame } from "./LoginFrame";
import { loginShape, transitionToLogin, windowButtons } from "./windowCommands";
import { loadWorkspace, Workspace } from "./workspaceScript";

export function App() {
  const app = useStore(appStore);
  const { mode, windowError } = app;
  const session = useStore(sessionStore);
  const resources = useResourceStateHandle(session);
  // The workspace's own close flow while it is shown.
  const workspaceClose = useRef<(() => void) | null>(null);

  const started = useRef(false);
  useEffect(() => {
    const atStart = !started.current;
    started.current = true;
    modeEntered(mode, atStart);
  }, [mode]);

  // Once the sign-in view is usable (or says why not) and that frame is painted, fetch the workspace.
  const startupSettled = app.startup.state !== "loading";
  useEffect(() => {
    if (!startupSettled) return;
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(loadWorkspace);
    });
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
    };
  }, [startupSettled]);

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

  // Without a session there is nobody to show a workspace to, whatever the mode says.
  const inWorkspace = mode === "main" && session !== null;
  return (
    <>
      {inWorkspace ? (
        <ResourceStateContext.Provider value={resources}>
          <Workspace
            session={session}
            windowError={windowError}
            onSignOut={() => void sessionController.signOut()}
            onCloseRequest={requestClose}
            closeFlow={workspaceClose}
          />
        </ResourceStateContext.Provider>
      ) : (
        <LoginFrame>
          <LoginForm controller={sessionController} frame={app} />
          <UpdateReminder mode="login" session={null} />
        </LoginFrame>
      )}
      <ToastHost />
      <ConfirmHost />
      <HintHost />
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
