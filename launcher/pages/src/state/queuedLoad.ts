// A page's load that runs one at a time without losing a request: a load asked for while one runs (new
// records, a new content client, a press of refresh) marks that one stale, and it runs once more when it
// ends, with the page's newest inputs.
import { useCallback, useEffect, useRef } from "react";

/**
 * Wraps `load` (made anew whenever its inputs change; it must not reject). The returned function starts a
 * load, or, while one runs, asks for one more run afterwards, forced when any request since asked for
 * force; it resolves once the loads it waits for have ended.
 */
export function useQueuedLoad(load: (force: boolean) => Promise<void>): (force: boolean) => Promise<void> {
  const latest = useRef(load);
  useEffect(() => {
    latest.current = load;
  }, [load]);
  const queue = useRef<{ running: Promise<void> | null; pending: boolean | null }>({ running: null, pending: null });
  return useCallback((force: boolean) => {
    const state = queue.current;
    if (state.running) {
      state.pending = state.pending === true || force;
      return state.running;
    }
    const drain = async () => {
      let next: boolean | null = force;
      while (next !== null) {
        state.pending = null;
        await latest.current(next);
        next = state.pending;
      }
    };
    state.running = drain().finally(() => {
      state.running = null;
    });
    return state.running;
  }, []);
}
