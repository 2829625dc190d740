// The workspace's resource state for React: one per signed-in user, loaded again whenever the access
// token changes (each refresh of the session; the answers then mostly come from the client's cache).
import { createContext, useContext, useEffect, useMemo, useSyncExternalStore } from "react";

import { createContentClient } from "../platform/contentClient";
import { catalogGamesStore } from "../state/catalog";
import type { Session } from "../state/session";
import { createResourceState, type ResourceState, type ResourceStateHandle } from "./resourceStore";

export function useResourceStateHandle(session: Session | null, authorityBaseUrl?: string): ResourceStateHandle | null {
  const userId = session?.user.id ?? null;
  const handle = useMemo(() => (userId ? createResourceState(userId) : null), [userId]);
  useEffect(() => () => handle?.stop(), [handle]);
  // The catalog list goes to the workspace's catalog and command palette as it loads.
  useEffect(() => {
    if (!handle) return;
    let last = handle.store.get().games;
    return handle.store.subscribe(() => {
      const games = handle.store.get().games;
      if (games === last) return;
      last = games;
      catalogGamesStore.set(
        games.map((game) => {
          const category = (game.category ?? {}) as { industry?: unknown; major?: unknown };
          return {
            gameId: game.gameId,
            displayName: game.displayName,
            industry: typeof category.industry === "string" ? category.industry : null,
            major: typeof category.major === "string" ? category.major : null,
            entitlement: game.entitlement,
            deliveryType: game.deliveryType,
          };
        }),
      );
    });
  }, [handle]);
  const accessToken = session?.accessToken ?? null;
  useEffect(() => {
    if (!handle || !userId || !accessToken) return;
    void handle.load(createContentClient({ accessToken, userId, authorityBaseUrl }));
  }, [handle, userId, accessToken, authorityBaseUrl]);
  return handle;
}

const none = () => () => {};
const nothing = () => null;

export function useResourceStateOf(handle: ResourceStateHandle | null): ResourceState | null {
  return useSyncExternalStore(handle ? handle.store.subscribe : none, handle ? handle.store.get : nothing);
}

/** Provided by the workspace frame to its pages. */
export const ResourceStateContext = createContext<ResourceStateHandle | null>(null);

/** The resource state of the signed-in workspace (null outside it). */
export function useResources(): ResourceState | null {
  return useResourceStateOf(useContext(ResourceStateContext));
}
