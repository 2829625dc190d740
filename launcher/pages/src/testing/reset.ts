// Puts the page-wide state back to a fresh page's, for tests that render the app.
import { resetAppForTests } from "../state/app";
import { catalogGamesStore } from "../state/catalog";
import { resetLauncherStateForTests, startLauncherState } from "../state/launcherState";
import { resetSessionForTests, type Session } from "../state/session";
import { resetRouterForTests } from "../router";
import { storageKeys } from "../storage";

export const testSession: Session = {
  accessToken: "access-1",
  refreshToken: "refresh-1",
  expiresAt: new Date(Date.now() + 3600_000).toISOString(),
  user: { id: "u1", accountName: "t001", displayName: "李老师" },
};

/** A fresh page; with `session`, one whose session storage holds it. Call after installing a bridge. */
export function freshPage(session?: Session): void {
  window.localStorage.clear();
  window.sessionStorage.clear();
  window.history.replaceState(null, "", "#");
  if (session) window.sessionStorage.setItem(storageKeys.runtimeSession, JSON.stringify(session));
  resetRouterForTests();
  resetLauncherStateForTests();
  resetSessionForTests();
  resetAppForTests();
  catalogGamesStore.set([]);
  startLauncherState();
}
