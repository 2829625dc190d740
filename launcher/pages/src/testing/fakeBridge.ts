// A stand-in for the launcher's native bridge object, for tests.

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: Array<[string, Record<string, unknown>]>;
  windowState: { fullscreen: boolean; maximized: boolean };
  /** What the page reads as `window.__LAUNCHER__.settings`; replace it as the launcher does. */
  settings: Record<string, unknown>;
  /** Delivers `payload` to every listener of `event`, as the launcher does. */
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
}

/**
 * Installs a bridge whose commands answer through `handlers` (a handler's return value resolves the
 * call, a thrown value or rejected promise rejects it); unknown commands reject as the launcher does.
 */
export function installFakeBridge(
  handlers: Record<string, Handler> = {},
  media?: { fetchBase: string; streamBase: string },
): FakeBridge {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const fake: FakeBridge = {
    calls: [],
    windowState: { fullscreen: false, maximized: false },
    settings: {},
    emit(event, payload) {
      for (const listener of [...(listeners.get(event) ?? [])]) listener(payload);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
  window.__LAUNCHER__ = {
    invoke(name, args) {
      fake.calls.push([name, args]);
      const handler = handlers[name];
      if (!handler) return Promise.reject(`Command ${name} not found`);
      try {
        return Promise.resolve(handler(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, listener) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const entry = (payload: unknown) => listener(payload);
      set.add(entry);
      return () => {
        set.delete(entry);
      };
    },
    window: {
      isFullscreen: () => Promise.resolve(fake.windowState.fullscreen),
      isMaximized: () => Promise.resolve(fake.windowState.maximized),
    },
    get settings() {
      return fake.settings;
    },
    ...(media ? { media } : {}),
  };
  return fake;
}

export function removeBridge(): void {
  delete window.__LAUNCHER__;
}
