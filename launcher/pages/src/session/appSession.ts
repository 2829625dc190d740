// The page's one sign-in and session controller, over the app root's state.
import { prefersReducedMotion } from "../appearance";
import { clearContentCaches } from "../platform/contentClient";
import { appStore, onRefreshRequest } from "../state/app";
import { clearLauncherState } from "../state/launcherState";
import { createSessionController } from "./sessionController";

export const sessionController = createSessionController(appStore, {
  reducedMotion: prefersReducedMotion,
  // Downloads of the user who left go on in the launcher; nothing of them stays on the pages.
  onSessionEnded: () => clearLauncherState(),
});

/** Once per page: the platform check, the keep-alive, and F5 dropping the platform client's caches. */
export function startSignIn(): void {
  sessionController.start();
  onRefreshRequest(clearContentCaches);
}
