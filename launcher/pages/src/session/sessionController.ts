// Sign-in and session of the pages: the start-up check of the platform (bootstrap), the sign-in, the
// keep-alive (refresh near the end of the access token, otherwise a probe of the profile) and the sign-out.
// It drives the frame's state through the store it is given and the session through `sessionStore`.
import { invoke, isFullscreen } from "../bridge";
import { AuthorityError } from "../platform/authority";
import { createAuthClient } from "../platform/authClient";
import { clearContentCaches, createContentClient } from "../platform/contentClient";
import { HomeDataError } from "../platform/checks";
import { getInstallationId, makeSessionProof } from "../platform/proofs";
import { readLocal, removeLocalOrThrow, storageKeys, writeLocalOrThrow } from "../storage";
import { removeStoredSession, type Session, sessionStore, storeSession } from "../state/session";
import { createStore, type Store } from "../state/store";
import { authorityTexts, signInTexts } from "../texts";

export type AppMode = "login" | "transitioning" | "main";
export type AuthStatus = "idle" | "submitting" | "transitioning" | "logging-out";
export type StartupStatus = { state: "loading" } | { state: "ready" } | { state: "error"; message: string };

/** The part of the frame's state that sign-in and session drive. */
export interface FrameState {
  mode: AppMode;
  authStatus: AuthStatus;
  startup: StartupStatus;
  fullscreen: boolean;
  windowError: string;
}

export const keepAliveIntervalMs = 15_000;
/** A session whose access token ends within this is refreshed instead of probed. */
export const refreshWindowMs = 60_000;
export const signInPauseMs = 160;
export const signOutPauseMs = 200;

export interface SessionControllerOptions {
  /** Whether reduced motion is chosen (skips the pauses, and is what `reducedMotion` carries). */
  reducedMotion: () => boolean;
  /** The authority address to use; the built (or test-build) one when left out. */
  authorityBaseUrl?: string;
  /** Called when a session ends, so the pages drop what they hold of its user. */
  onSessionEnded?: (userId: string) => void;
}

export interface SignInForm {
  account: string;
  password: string;
  remember: boolean;
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function ignore(call: Promise<unknown>): Promise<void> {
  return call.then(
    () => undefined,
    () => undefined,
  );
}

// The message a failure carries itself: a text, or an object's `message` text.
function ownMessage(error: unknown): string {
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return "";
}

/** The account as the form keeps it: no whitespace or control characters, at most 64 characters. */
export function cleanAccountInput(value: string): string {
  return value.replace(/[\s\u0000-\u001f]/g, "").slice(0, 64);
}

/** The field message for the form's values, or "" when they may be sent. */
export function checkSignInForm(account: string, password: string): string {
  const trimmed = account.trim();
  if (trimmed === "") return signInTexts.accountRequired;
  if (!/^[A-Za-z0-9]+$/.test(trimmed)) return signInTexts.accountCharacters;
  if (password === "") return signInTexts.passwordRequired;
  return "";
}

export function createSessionController<S extends FrameState>(frame: Store<S>, options: SessionControllerOptions) {
  const update = (patch: Partial<FrameState>) => frame.set((state) => ({ ...state, ...patch }));
  const fieldMessage = createStore("");
  const reduced = () => options.reducedMotion();
  const authClient = () => createAuthClient(options.authorityBaseUrl);

  // Bootstrap: a later run (the "重新检查" button) makes an earlier one's answer stale.
  let bootstrapRun = 0;

  async function checkPlatform(): Promise<void> {
    const run = ++bootstrapRun;
    update({ startup: { state: "loading" }, windowError: "" });
    // The credential goes before any request: no sign-in survives the launcher.
    await ignore(invoke("delete_refresh_token"));
    try {
      await authClient().bootstrap();
      if (run === bootstrapRun) update({ startup: { state: "ready" } });
    } catch (error) {
      if (run !== bootstrapRun) return;
      const message = error instanceof AuthorityError ? error.message : authorityTexts.bootstrapFailed;
      update({ startup: { state: "error", message }, windowError: message });
    }
  }

  /** Signs in with the form's values; false when the submission was ignored or refused before any request. */
  async function signIn(form: SignInForm): Promise<boolean> {
    const state = frame.get();
    if (state.mode !== "login" || state.authStatus !== "idle" || state.startup.state !== "ready") return false;
    const problem = checkSignInForm(form.account, form.password);
    if (problem) {
      fieldMessage.set(problem);
      return false;
    }
    const account = form.account.trim();
    update({ windowError: "", authStatus: "submitting" });
    let exchanged: Session | undefined;
    let deviceId = "";
    try {
      const client = authClient();
      deviceId = getInstallationId();
      const publicKey = await invoke("get_device_public_key").then(
        (key) => (typeof key === "string" ? key : ""),
        () => "",
      );
      exchanged = await client.exchangeKrvLogin({ username: account, password: form.password, deviceId, devicePublicKey: publicKey });
      if (form.remember) writeLocalOrThrow(storageKeys.rememberedAccount, account);
      else removeLocalOrThrow(storageKeys.rememberedAccount);
      storeSession(exchanged);
      sessionStore.set(exchanged);
      update({ authStatus: "transitioning", mode: "transitioning" });
      if (!reduced()) await sleep(signInPauseMs);
      await invoke("transition_to_main", { reducedMotion: reduced() });
      update({ mode: "main", authStatus: "idle" });
    } catch (error) {
      removeStoredSession();
      if (exchanged) {
        const issued = exchanged;
        // The platform already issued a session: end it there too, whatever fails on the way.
        try {
          const proof = await makeSessionProof("logout", deviceId, issued.refreshToken);
          await authClient().logout(issued, deviceId, proof);
        } catch {
          // Nothing more to do; the session expires on its own.
        }
        await ignore(invoke("delete_refresh_token"));
        sessionStore.set(null);
      }
      const message =
        error instanceof AuthorityError
          ? error.message
          : exchanged
            ? signInTexts.workspaceFailed
            : ownMessage(error) || signInTexts.signInFailed;
      update({ windowError: message, authStatus: "idle", mode: "login" });
    }
    return true;
  }

  // Keep-alive: one repeating timer while there is a session and the workspace shows. A check's outcome
  // counts while the session is still the one it started from, even when the timer was restarted meanwhile
  // (a change of the full-screen flag): a refresh the platform answered has spent the old refresh token, so
  // dropping its answer would sign the person out at the next check.
  let timer: ReturnType<typeof setInterval> | undefined;
  let inFlight: Promise<void> | undefined;
  let retired = false;

  function stopKeepAlive(): void {
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
  }

  function restartKeepAlive(): void {
    stopKeepAlive();
    if (retired || !sessionStore.get() || frame.get().mode !== "main") return;
    timer = setInterval(() => {
      // A check still waiting for its answer is not doubled: a second refresh with the same refresh token
      // would be refused by the platform, which rotates it.
      if (!inFlight) inFlight = check().finally(() => (inFlight = undefined));
    }, keepAliveIntervalMs);
  }

  async function check(): Promise<void> {
    const session = sessionStore.get();
    if (!session) return;
    const current = () => sessionStore.get() === session;
    const refreshing = Date.parse(session.expiresAt) - Date.now() <= refreshWindowMs;
    try {
      if (refreshing) {
        const deviceId = getInstallationId();
        const proof = await makeSessionProof("refresh", deviceId, session.refreshToken);
        const renewed = await authClient().refresh(session.refreshToken, deviceId, proof);
        if (!current()) return;
        storeSession(renewed);
        sessionStore.set(renewed);
        // The notice of an earlier failed attempt no longer holds.
        if (frame.get().windowError === signInTexts.refreshRetrying) update({ windowError: "" });
      } else {
        await createContentClient({
          accessToken: session.accessToken,
          userId: session.user.id,
          authorityBaseUrl: options.authorityBaseUrl,
        }).getProfile(true);
      }
    } catch (error) {
      if (!current()) return;
      if (!refreshing) {
        if (error instanceof HomeDataError && error.code === "SESSION_INVALID") await endSession(session, signInTexts.sessionTakenOver);
        return;
      }
      if (error instanceof AuthorityError && error.retryable) {
        update({ windowError: signInTexts.refreshRetrying });
        return;
      }
      await endSession(session, signInTexts.refreshFailed);
    }
  }

  async function leaveFullscreen(): Promise<void> {
    const full = frame.get().fullscreen || (await isFullscreen().catch(() => false));
    if (full) await invoke("set_fullscreen", { fullscreen: false });
  }

  // The keep-alive gives the session up: locally only, no sign-out request.
  async function endSession(session: Session, message: string): Promise<void> {
    stopKeepAlive();
    clearContentCaches(session.user.id);
    removeStoredSession();
    await ignore(invoke("delete_refresh_token"));
    sessionStore.set(null);
    options.onSessionEnded?.(session.user.id);
    update({ windowError: message });
    await ignore(leaveFullscreen());
    await ignore(invoke("transition_to_login", { reducedMotion: reduced() }));
    update({ mode: "login" });
  }

  async function signOut(): Promise<void> {
    if (!sessionStore.get() || frame.get().authStatus !== "idle") return;
    update({ windowError: "", authStatus: "logging-out" });
    // A check already sent finishes first: a refresh the platform answered has replaced both tokens there,
    // so the sign-out must use the new ones. Then the keep-alive is retired, so nothing can bring the
    // session back once the sign-out has removed it.
    await inFlight;
    retired = true;
    stopKeepAlive();
    const session = sessionStore.get();
    try {
      if (!session) return;
      if (!reduced()) await sleep(signOutPauseMs);
      const deviceId = getInstallationId();
      const proof = await makeSessionProof("logout", deviceId, session.refreshToken);
      await authClient().logout(session, deviceId, proof);
      await invoke("delete_refresh_token");
      removeStoredSession();
      await leaveFullscreen();
      await invoke("transition_to_login", { reducedMotion: reduced() });
      clearContentCaches(session.user.id);
      sessionStore.set(null);
      options.onSessionEnded?.(session.user.id);
      update({ mode: "login" });
    } catch (error) {
      const message =
        error instanceof AuthorityError ? signInTexts.signOutFailedPrefix + error.message : signInTexts.signOutWindowFailed;
      update({ windowError: message });
    } finally {
      retired = false;
      update({ authStatus: "idle" });
      restartKeepAlive();
    }
  }

  let stop: (() => void) | undefined;

  return {
    fieldMessage,
    checkPlatform,
    signIn,
    signOut,
    /** Clears the field message (the user edits a field). */
    clearFieldMessage: () => fieldMessage.set(""),
    /** The remembered account, and whether one is remembered. */
    rememberedAccount: (): string => readLocal(storageKeys.rememberedAccount) ?? "",
    /** Once per page: checks the platform and keeps the session alive from then on. */
    start(): () => void {
      if (stop) return stop;
      void checkPlatform();
      let last = { session: sessionStore.get(), mode: frame.get().mode, fullscreen: frame.get().fullscreen };
      const changed = () => {
        const now = { session: sessionStore.get(), mode: frame.get().mode, fullscreen: frame.get().fullscreen };
        if (now.session === last.session && now.mode === last.mode && now.fullscreen === last.fullscreen) return;
        last = now;
        restartKeepAlive();
      };
      const stops = [sessionStore.subscribe(changed), frame.subscribe(changed)];
      restartKeepAlive();
      stop = () => {
        stops.forEach((s) => s());
        stopKeepAlive();
        stop = undefined;
      };
      return stop;
    },
  };
}

export type SessionController = ReturnType<typeof createSessionController>;
