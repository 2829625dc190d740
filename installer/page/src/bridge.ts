// The page's only way to the installer: its seven commands over the native `window.__LAUNCHER__` object.
// In a plain browser (page development) every call resolves at once with undefined.

export interface Commands {
  /** `failure`: an unattended install failed with this text; the installer ends with a failing exit code. */
  exit_app: { args: { failure?: string }; result: null };
  install_payload: { args: { path: string }; result: string };
  should_auto_install: { args: Record<string, never>; result: boolean };
  should_auto_restart: { args: Record<string, never>; result: boolean };
  default_install_path: { args: Record<string, never>; result: string };
  launch_installed_app: { args: { path: string }; result: string };
  select_install_directory: { args: { currentPath: string | null }; result: string | null };
}

export type CommandName = keyof Commands;

interface NativeBridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __LAUNCHER__?: NativeBridge;
  }
}

type ArgsOf<N extends CommandName> = Record<string, never> extends Commands[N]["args"]
  ? [args?: Commands[N]["args"]]
  : [args: Commands[N]["args"]];

/** Calls the installer command `name`; rejects with the installer's message text. */
export function invoke<N extends CommandName>(name: N, ...args: ArgsOf<N>): Promise<Commands[N]["result"] | undefined> {
  const bridge = typeof window === "undefined" ? undefined : window.__LAUNCHER__;
  if (!bridge) return Promise.resolve(undefined);
  try {
    return bridge.invoke(name, args[0] ?? {}) as Promise<Commands[N]["result"]>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** The text of a rejection. */
export function rejectionText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  if (typeof reason === "object" && reason !== null && "message" in reason) return String(reason.message);
  return String(reason);
}
