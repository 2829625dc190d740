// A stand-in for the installer's native bridge object, for tests.

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: Array<[string, Record<string, unknown>]>;
  names(): string[];
}

/**
 * Installs a bridge whose commands answer through `handlers` (a return value resolves the call, a thrown
 * value or a rejected promise rejects it); unknown commands reject as the shell does.
 */
export function installFakeBridge(handlers: Record<string, Handler>): FakeBridge {
  const fake: FakeBridge = {
    calls: [],
    names: () => fake.calls.map(([name]) => name),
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
  };
  return fake;
}

/** A promise with its settle functions, for commands that answer when a test says so. */
export function deferred<T>(): { promise: Promise<T>; resolve: (value: T) => void; reject: (reason: unknown) => void } {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
