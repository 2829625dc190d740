// A small hash router: the address hash names the shown page, so a reload (which the launcher answers
// with the page entry for any path) keeps the route.
import { useMemo, useSyncExternalStore } from "react";

export interface Route {
  /** The hash without "#", one leading "/" and the query; "home" when empty. */
  path: string;
  /** The part after the first "?". */
  query: URLSearchParams;
}

export function parseHash(hash: string): Route {
  let text = hash.startsWith("#") ? hash.slice(1) : hash;
  if (text.startsWith("/")) text = text.slice(1);
  const mark = text.indexOf("?");
  const path = mark < 0 ? text : text.slice(0, mark);
  const query = new URLSearchParams(mark < 0 ? "" : text.slice(mark + 1));
  return { path: path === "" ? "home" : path, query };
}

const subscribers = new Set<() => void>();

function notify(): void {
  for (const subscriber of [...subscribers]) subscriber();
}

function subscribe(subscriber: () => void): () => void {
  subscribers.add(subscriber);
  if (subscribers.size === 1) window.addEventListener("hashchange", notify);
  return () => {
    subscribers.delete(subscriber);
    if (subscribers.size === 0) window.removeEventListener("hashchange", notify);
  };
}

/** Shows `target` (a hash text without "#") with a new history entry. */
export function navigate(target: string): void {
  window.location.hash = target;
}

/** Shows `target` in place of the current route, without a history entry. */
export function replaceRoute(target: string): void {
  window.history.replaceState(window.history.state, "", `#${target}`);
  notify();
}

export function currentRoute(): Route {
  return parseHash(window.location.hash);
}

/** The current route, re-rendering on every change. */
export function useRoute(): Route {
  const hash = useSyncExternalStore(subscribe, () => window.location.hash);
  return useMemo(() => parseHash(hash), [hash]);
}
