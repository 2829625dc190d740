// The catalog games of the signed-in user as the workspace last loaded them; the command palette and
// the catalog pages read them.
import { createStore } from "./store";

export interface CatalogGameSummary {
  gameId: string;
  displayName: string;
  industry?: string | null;
  major?: string | null;
}

export const catalogGamesStore = createStore<readonly CatalogGameSummary[]>([]);
