// The app root's state, which lives as long as the page: which frame shows, the sign-in and start-up
// status, the window's mode and the message shown above the page. Sign-in, keep-alive and sign-out
// drive it; the frames read it.
import { invoke, isFullscreen, isMaximized } from "../bridge";
import type { CloseAction, DeviceSettings, WindowMode } from "../commands";
import { sessionStore } from "./session";
import { createStore } from "./store";

export type AppMode = "login" | "transitioning" | "main";
export type AuthStatus = "idle" | "submitting" | "transitioning" | "logging-out";
export type StartupStatus = { state: "loading" } | { state: "ready" } | { state: "error"; message: string };

export interface AppState {
  mode: AppMode;
  authStatus: AuthStatus;
  startup: StartupStatus;
  windowMode: WindowMode;
  fullscreen: boolean;
  windowError: string;
}

/** The start rule: the workspace with a valid stored session, else the login form. */
function initialState(): AppState {
  return {
    mode: sessionStore.get() ? "main" : "login",
    authStatus: "idle",
    startup: { state: "loading" },
    windowMode: "windowed",
    fullscreen: false,
    windowError: "",
  };
}

export const appStore = createStore<AppState>(initialState());

export function updateApp(patch: Partial<AppState>): void {
  appStore.set((state) => ({ ...state, ...patch }));
}

/** For tests: the state a fresh page starts with. */
export function resetAppForTests(): void {
  appStore.set(initialState());
}

const windowModes: readonly string[] = ["windowed", "maximized", "fullscreen"];
const closeActions: readonly string[] = ["prompt", "tray", "exit"];

function settingsFrom(value: unknown): DeviceSettings | null {
  if (typeof value !== "object" || value === null) return null;
  return value as DeviceSettings;
}

export function isWindowMode(value: unknown): value is WindowMode {
  return typeof value === "string" && windowModes.includes(value);
}

export function isCloseAction(value: unknown): value is CloseAction {
  return typeof value === "string" && closeActions.includes(value);
}

/** Applies the window mode of the device settings; a failure leaves the window as it is. */
export async function applyStoredWindowMode(): Promise<void> {
  try {
    const mode = settingsFrom(await invoke("get_device_settings"))?.windowMode;
    if (!isWindowMode(mode)) return;
    await invoke("set_window_mode", { mode });
    updateApp({ windowMode: mode, fullscreen: mode === "fullscreen" });
  } catch {
    // The window keeps its state.
  }
}

/**
 * Sets the window mode (the settings page): a failure of the command goes back to the caller; the
 * device settings then keep the mode, failures of that ignored.
 */
export async function setWindowMode(mode: WindowMode): Promise<void> {
  await invoke("set_window_mode", { mode });
  updateApp({ windowMode: mode, fullscreen: mode === "fullscreen" });
  try {
    const settings = settingsFrom(await invoke("get_device_settings"));
    if (settings && settings.windowMode !== mode) {
      await invoke("save_device_settings", { settings: { ...settings, windowMode: mode } });
    }
  } catch {
    // The window has the mode; only remembering it failed.
  }
}

/** Reads the window's state: full screen, else maximized, else windowed (also when the reads fail). */
export async function readWindowMode(): Promise<WindowMode> {
  try {
    if (await isFullscreen()) return "fullscreen";
    if (await isMaximized()) return "maximized";
  } catch {
    // Unknown counts as windowed.
  }
  return "windowed";
}

/**
 * What closing the window does while signed in. "prompt" until the device settings answer at the start of
 * the workspace; the settings page sets it when the user changes it.
 */
export const closeActionStore = createStore<CloseAction>("prompt");

export function setCloseAction(action: CloseAction): void {
  closeActionStore.set(action);
}

/** The close action of the device settings, or null when they cannot be read. */
export async function readCloseAction(): Promise<CloseAction | null> {
  try {
    const action = settingsFrom(await invoke("get_device_settings"))?.closeAction;
    return isCloseAction(action) ? action : null;
  } catch {
    return null;
  }
}

/** Stores the close action in the device settings; failures ignored. */
export async function saveCloseAction(action: CloseAction): Promise<void> {
  try {
    const settings = settingsFrom(await invoke("get_device_settings"));
    if (settings) await invoke("save_device_settings", { settings: { ...settings, closeAction: action } });
  } catch {
    // The choice holds for this run.
  }
}

// Those who keep data for the signed-in user and drop it when the user asks for fresh data (F5).
const refreshHandlers = new Set<(userId: string) => void>();

/** Registers a handler of the refresh request (the platform client clears its caches of the user). */
export function onRefreshRequest(handler: (userId: string) => void): () => void {
  refreshHandlers.add(handler);
  return () => refreshHandlers.delete(handler);
}

export function runRefreshHandlers(userId: string): void {
  for (const handler of [...refreshHandlers]) handler(userId);
}
