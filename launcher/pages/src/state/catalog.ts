// The catalog games of the signed-in user as the workspace last loaded them; the command palette and
// the catalog pages read them.
import type { Entitlement } from "../platform/checks";
import { createStore } from "./store";

export interface CatalogGameSummary {
  gameId: string;
  displayName: string;
  industry?: string | null;
  major?: string | null;
  /** The right embedded in the catalog entry, and how the course is delivered (for the status chip). */
  entitlement?: Entitlement;
  deliveryType?: string;
}

export const catalogGamesStore = createStore<readonly CatalogGameSummary[]>([]);
