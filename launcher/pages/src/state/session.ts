// The signed-in session: one store for the whole page, kept in session storage so that a reload of the
// page keeps the user signed in while a restart of the launcher does not.
import { invoke } from "../bridge";
import { readSession, removeSession, storageKeys, writeSession } from "../storage";
import { createStore } from "./store";

export interface SessionUser {
  id: string;
  accountName: string;
  displayName: string;
  [extra: string]: unknown;
}

/** The platform's answer to a sign-in or refresh, kept whole. */
export interface Session {
  accessToken: string;
  refreshToken: string;
  expiresAt: string;
  user: SessionUser;
  [extra: string]: unknown;
}

function nonEmptyText(value: unknown): value is string {
  return typeof value === "string" && value !== "";
}

/**
 * A session is valid when its tokens, expiry and user fields are all non-empty texts and it expires
 * after `now` (milliseconds since 1970).
 */
export function isValidSession(value: unknown, now = Date.now()): value is Session {
  if (typeof value !== "object" || value === null) return false;
  const session = value as Partial<Session>;
  const user = session.user;
  if (!nonEmptyText(session.accessToken) || !nonEmptyText(session.refreshToken)) return false;
  if (!nonEmptyText(session.expiresAt)) return false;
  if (typeof user !== "object" || user === null) return false;
  if (!nonEmptyText(user.id) || !nonEmptyText(user.accountName) || !nonEmptyText(user.displayName)) return false;
  const expires = Date.parse(session.expiresAt);
  return Number.isFinite(expires) && expires > now;
}

/** The stored session when it is still valid; a missing, unreadable or half session counts as none. */
export function readStoredSession(now = Date.now()): Session | null {
  const text = readSession(storageKeys.runtimeSession);
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    return isValidSession(value, now) ? value : null;
  } catch {
    return null;
  }
}

export function storeSession(session: Session): void {
  writeSession(storageKeys.runtimeSession, JSON.stringify(session));
}

export function removeStoredSession(): void {
  removeSession(storageKeys.runtimeSession);
}

/** The current session; starts from the stored one. Sign-in, keep-alive and sign-out set it. */
export const sessionStore = createStore<Session | null>(readStoredSession());

let stopReporting: (() => void) | undefined;

/**
 * Tells the launcher the signed-in state now and after every change of the session, so the native side
 * always holds the current access token. Runs once per page.
 */
export function startSessionReporting(): void {
  if (stopReporting) return;
  let reported: Session | null | undefined;
  const report = () => {
    const session = sessionStore.get();
    if (session === reported) return;
    reported = session;
    const args = session
      ? { authenticated: true, accessToken: session.accessToken }
      : { authenticated: false, accessToken: null };
    invoke("set_runtime_auth_state", args).catch(() => {});
  };
  stopReporting = sessionStore.subscribe(report);
  report();
}

/** For tests: forgets that reporting started and resets the store to the stored session. */
export function resetSessionForTests(): void {
  stopReporting?.();
  stopReporting = undefined;
  sessionStore.set(readStoredSession());
}
