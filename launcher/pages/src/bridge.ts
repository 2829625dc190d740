// The pages' only way to the launcher. Inside the launcher it wraps the native `window.__LAUNCHER__`
// object; in a plain browser (page development) every call resolves at once and does nothing.

import type { CommandArgs, CommandName, CommandResult } from "./commands";
import type { LauncherEventMap, LauncherEventName } from "./events";

/** A command's rejection as the launcher sends it: a plain text, or a coded error. */
export type CommandRejection = string | { code: string; message: string };

type RawArgs = Record<string, unknown>;

export interface MediaBases {
  /** Base of `media://` addresses, for images and frames. Empty outside the launcher. */
  fetchBase: string;
  /** Base of the loopback address that video elements play from. Empty when there is none. */
  streamBase: string;
}

interface NativeBridge {
  invoke(name: string, args: RawArgs): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  window?: {
    isFullscreen(): Promise<boolean>;
    isMaximized(): Promise<boolean>;
  };
  media?: Partial<MediaBases>;
  /** Settings the launcher hands the pages at run time; the launcher may replace them while the page shows. */
  settings?: { authorityBaseUrl?: string; trayAvailable?: boolean };
}

declare global {
  interface Window {
    __LAUNCHER__?: NativeBridge;
  }
}

function native(): NativeBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__LAUNCHER__;
}

/** True when the page runs inside the launcher. */
export function insideLauncher(): boolean {
  return native() !== undefined;
}

type ArgsOf<N extends CommandName> = Record<string, never> extends CommandArgs<N>
  ? [args?: CommandArgs<N>]
  : [args: CommandArgs<N>];

/**
 * Calls the launcher command `name` with its camelCase arguments. Resolves with the command's result and
 * rejects with its `CommandRejection`; outside the launcher resolves at once with undefined.
 */
export function invoke<N extends CommandName>(name: N, ...args: ArgsOf<N>): Promise<CommandResult<N> | undefined> {
  return invokeUnchecked(name, args[0] ?? {}) as Promise<CommandResult<N> | undefined>;
}

/** `invoke` for a name outside the command map (tests of the bridge itself). */
export function invokeUnchecked(name: string, args: RawArgs = {}): Promise<unknown> {
  const bridge = native();
  if (!bridge) return Promise.resolve(undefined);
  try {
    return bridge.invoke(name, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Calls `handler` with the payload of every `event` until the returned function is called (calling it
 * again does nothing). Outside the launcher nothing is ever delivered.
 */
export function listen<E extends LauncherEventName>(event: E, handler: (payload: LauncherEventMap[E]) => void): () => void {
  return listenUnchecked(event, handler as (payload: unknown) => void);
}

function listenUnchecked(event: string, handler: (payload: unknown) => void): () => void {
  const bridge = native();
  if (!bridge) return () => {};
  let stop: (() => void) | undefined = bridge.listen(event, (payload) => handler(payload));
  return () => {
    stop?.();
    stop = undefined;
  };
}

/** Whether the launcher's window is full screen; false outside the launcher. */
export function isFullscreen(): Promise<boolean> {
  const view = native()?.window;
  return view ? view.isFullscreen() : Promise.resolve(false);
}

/** Whether the launcher's window is maximized; false outside the launcher. */
export function isMaximized(): Promise<boolean> {
  const view = native()?.window;
  return view ? view.isMaximized() : Promise.resolve(false);
}

/**
 * Whether hiding to the tray puts the window into a tray icon. False while the desktop shows no tray icons:
 * the launcher then minimizes the window instead. True outside the launcher and with a launcher that does
 * not say. The event "tray-state" tells of every change.
 */
export function trayAvailable(): boolean {
  return native()?.settings?.trayAvailable !== false;
}

export function mediaBases(): MediaBases {
  const media = native()?.media;
  return { fetchBase: media?.fetchBase ?? "", streamBase: media?.streamBase ?? "" };
}

/**
 * The address of a cached material's `token`: "fetch" for images and frames, "stream" for video
 * elements. Null when the launcher offers no such base.
 */
export function mediaAddress(token: string, kind: "fetch" | "stream"): string | null {
  const bases = mediaBases();
  const base = kind === "fetch" ? bases.fetchBase : bases.streamBase;
  if (!base) return null;
  return (base.endsWith("/") ? base : `${base}/`) + encodeURIComponent(token);
}

/** The text to show for a rejection of `invoke` (or any other failure). */
export function rejectionText(reason: unknown, fallback: string): string {
  if (typeof reason === "string" && reason.trim() !== "") return reason;
  if (typeof reason === "object" && reason !== null && "message" in reason) {
    const message = (reason as { message: unknown }).message;
    if (typeof message === "string" && message.trim() !== "") return message;
  }
  return fallback;
}
