// The hash router. The address hash names the shown page, so a reload (the launcher answers any path with
// the page entry) keeps the route. Aliases are rewritten in place; opening a resource remembers where the
// user came from, scroll offset included, so returning puts them back.
import { useEffect, useMemo, useSyncExternalStore } from "react";

export const pageIds = ["home", "catalog", "downloads", "announcements", "settings"] as const;
export type PageId = (typeof pageIds)[number];
export type RouteId = PageId | "resource";

export type ResourceSection = "videos" | "manuals" | "operations" | "unknown";
export type ResourceWorkspace = "video" | "manual" | "operations";

export interface PageRoute {
  id: PageId;
  /** The "query" key: the search text. */
  query: string;
  /** The id, then ":" and the query when there is one. */
  key: string;
}

export interface ResourceRoute {
  id: "resource";
  /** The decoded resource id; the text as written when it does not decode (no resource has it). */
  resourceId: string;
  section: ResourceSection | null;
  workspace: ResourceWorkspace | null;
  itemId: string | null;
  tab: "operations" | "materials" | null;
  query: string;
  key: string;
}

export type Route = PageRoute | ResourceRoute;

export interface ParsedHash {
  route: Route;
  /** The hash to show in place of an alias (without "#"), or null. */
  rewrite: string | null;
}

const aliases: Readonly<Record<string, PageId>> = { library: "catalog", about: "settings" };
const sections: readonly string[] = ["videos", "manuals", "operations"];
const workspaceOf: Readonly<Record<string, ResourceWorkspace>> = {
  videos: "video",
  manuals: "manual",
  operations: "operations",
};

function decode(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

function pageRoute(id: PageId, query: string): PageRoute {
  return { id, query, key: query ? `${id}:${query}` : id };
}

export function parseHash(hash: string): ParsedHash {
  let text = hash.startsWith("#") ? hash.slice(1) : hash;
  if (text.startsWith("/")) text = text.slice(1);
  const mark = text.indexOf("?");
  const path = mark < 0 ? text : text.slice(0, mark);
  const params = new URLSearchParams(mark < 0 ? "" : text.slice(mark + 1));
  const query = params.get("query") ?? "";

  if (path.startsWith("resource/") && path.length > "resource/".length) {
    return { route: resourceRoute(path.slice("resource/".length), params, query), rewrite: null };
  }
  const alias = aliases[path];
  if (alias) return { route: pageRoute(alias, query), rewrite: pageLink(alias, query) };
  const id = (pageIds as readonly string[]).includes(path) ? (path as PageId) : "home";
  return { route: pageRoute(id, query), rewrite: null };
}

function resourceRoute(rest: string, params: URLSearchParams, query: string): ResourceRoute {
  const slash = rest.indexOf("/");
  const rawId = slash < 0 ? rest : rest.slice(0, slash);
  const rawSection = slash < 0 ? null : rest.slice(slash + 1);
  const resourceId = decode(rawId) ?? rawId;
  const section: ResourceSection | null =
    rawSection === null ? null : sections.includes(rawSection) ? (rawSection as ResourceSection) : "unknown";
  const tabText = params.get("tab");
  const tab = tabText === "operations" || tabText === "materials" ? tabText : null;
  const workspace =
    section !== null && section !== "unknown"
      ? (workspaceOf[section] ?? null)
      : section === null && tab === "operations"
        ? "operations"
        : null;
  const itemId = params.get("item");
  const key = `resource:${resourceId}:${workspace ? `${workspace}:${itemId ?? "default"}` : "overview"}`;
  return { id: "resource", resourceId, section, workspace, itemId, tab, query, key };
}

/** The hash of a page (without "#"), with its search query. */
export function pageLink(id: PageId, query = ""): string {
  return query ? `${id}?query=${encodeURIComponent(query)}` : id;
}

/** The hash of a resource's page. */
export function resourceLink(resourceId: string): string {
  return `resource/${encodeURIComponent(resourceId)}`;
}

/** The hash of a resource's materials or records, naming one video or manual when given. */
export function materialLink(resourceId: string, section: "videos" | "manuals" | "operations", itemId?: string): string {
  const base = `${resourceLink(resourceId)}/${section}`;
  return itemId && section !== "operations" ? `${base}?item=${encodeURIComponent(itemId)}` : base;
}

// The address and those who follow it.

const subscribers = new Set<() => void>();

function notify(): void {
  for (const subscriber of [...subscribers]) subscriber();
}

function onHashChange(): void {
  rewriteAlias();
  notify();
}

function subscribe(subscriber: () => void): () => void {
  subscribers.add(subscriber);
  if (subscribers.size === 1) window.addEventListener("hashchange", onHashChange);
  return () => {
    subscribers.delete(subscriber);
    if (subscribers.size === 0) window.removeEventListener("hashchange", onHashChange);
  };
}

function rewriteAlias(): void {
  const { rewrite } = parseHash(window.location.hash);
  if (rewrite !== null) window.history.replaceState(window.history.state, "", `#${rewrite}`);
}

export function currentRoute(): Route {
  return parseHash(window.location.hash).route;
}

// The return point of a resource page.

interface ReturnPoint {
  id: PageId;
  query: string;
  scrollTop: number;
}

let returnPoint: ReturnPoint | null = null;
let pendingScroll: number | null = null;
let pageArea: () => HTMLElement | null = () => null;

/** Names the element whose scroll offset the return point keeps (the workspace's page area). */
export function registerPageArea(find: () => HTMLElement | null): () => void {
  pageArea = find;
  return () => {
    if (pageArea === find) pageArea = () => null;
  };
}

/**
 * Shows `target` (a hash without "#") with a new history entry. Going from a page to a resource remembers
 * the page, its query and its scroll offset; going anywhere but a resource forgets them.
 */
export function navigate(target: string): void {
  const next = parseHash(target).route;
  const current = currentRoute();
  if (next.id === "resource") {
    if (current.id !== "resource") {
      returnPoint = { id: current.id, query: current.query, scrollTop: pageArea()?.scrollTop ?? 0 };
    }
  } else {
    returnPoint = null;
  }
  window.location.hash = target;
}

/** Shows `target` in place of the current route, without a history entry. */
export function replaceRoute(target: string): void {
  window.history.replaceState(window.history.state, "", `#${target}`);
  notify();
}

/**
 * Leaves a resource page for the page it was opened from (the catalog when none), with that page's query;
 * its scroll offset is restored after the next render.
 */
export function returnFromResource(): void {
  const point = returnPoint ?? { id: "catalog" as const, query: "", scrollTop: 0 };
  returnPoint = null;
  pendingScroll = point.scrollTop;
  navigate(pageLink(point.id, point.query));
}

/** The scroll offset to restore after the render of a route change, once. */
export function takePendingScroll(): number | null {
  const offset = pendingScroll;
  pendingScroll = null;
  return offset;
}

/** For tests. */
export function resetRouterForTests(): void {
  returnPoint = null;
  pendingScroll = null;
  pageArea = () => null;
}

/** The current route, re-rendering on every change; an alias in the address is rewritten in place. */
export function useRoute(): Route {
  const hash = useSyncExternalStore(subscribe, () => window.location.hash);
  useEffect(() => {
    if (parseHash(hash).rewrite !== null) {
      rewriteAlias();
      notify();
    }
  }, [hash]);
  return useMemo(() => parseHash(hash).route, [hash]);
}
