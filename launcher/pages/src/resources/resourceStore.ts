// Loads and keeps the resource state of one signed-in user: the platform branch (catalog, rights, current
// releases) and the launcher's snapshot, with the launcher's events applied through the page's launcher
// stores. Only download tasks whose id is this user's count: downloads go on after a sign-out, and the next
// user must never see the previous user's tasks.
import { invoke } from "../bridge";
import type { LocalResourceSnapshot } from "../commands";
import type { DownloadTaskView } from "../events";
import type { CatalogGame } from "../platform/checks";
import { HomeDataError } from "../platform/checks";
import type { ContentClient } from "../platform/contentClient";
import { downloadsStore, installationsStore, loadSnapshot, onInstallationChange, processesStore } from "../state/launcherState";
import { createStore, type Store } from "../state/store";
import { resourceTexts } from "../texts";
import { deriveAll, type ResourceRecord, type ResourceView, rightInForce, taskIdOf } from "./resourceState";

export interface ResourceState {
  status: "loading" | "ready" | "error";
  error: string;
  resources: ResourceRecord[];
  local: LocalResourceSnapshot;
  byGameId: Record<string, ResourceView>;
  /** The catalog list of the last platform load, for the catalog page and the command palette. */
  games: CatalogGame[];
  /**
   * Per game, how often its current release was read anew after an operation on it ended; the content
   * client's cache then holds the new answer, which pages showing that release take up.
   */
  releaseReads: Record<string, number>;
}

const emptySnapshot: LocalResourceSnapshot = { downloads: [], installations: [], launches: [], runningGameIds: [] };

/** The record of an entitled game with its current release; without one when the platform names none. */
async function entitledRecord(client: ContentClient, gameId: string, force = false): Promise<ResourceRecord> {
  try {
    const release = await client.getGameResources(gameId, force);
    return { gameId, entitled: true, activeReleaseId: release.releaseId, activeVersion: release.applicationVersion };
  } catch (error) {
    if (error instanceof HomeDataError && (error.code === "RELEASE_NOT_FOUND" || error.code === "ENTITLEMENT_REQUIRED")) {
      return { gameId, entitled: true };
    }
    throw error;
  }
}

/**
 * The platform branch: every catalog game with the user's right and, when entitled, its current release.
 * With `fresh` the rights and the releases are asked of the platform again; the catalog list still comes
 * from the cache, which the caller has just renewed.
 */
export async function loadPlatformResources(
  client: ContentClient,
  fresh = false,
): Promise<{ games: CatalogGame[]; resources: ResourceRecord[] }> {
  const [games, rights] = await Promise.all([client.getCatalogGames(), client.getEntitlements(fresh)]);
  const resources = await Promise.all(
    games.map(async (game): Promise<ResourceRecord> => {
      const entitled = rightInForce(rights.find((right) => right.gameId === game.gameId));
      return entitled ? entitledRecord(client, game.gameId, fresh) : { gameId: game.gameId, entitled: false };
    }),
  );
  return { games, resources };
}

export interface ResourceStateHandle {
  store: Store<ResourceState>;
  /**
   * Loads both branches (again) with `client`; each ends with its update. `fresh` asks the platform for the
   * rights and current releases again (a refresh the user asked for), else they may come from the cache.
   */
  load(client: ContentClient, fresh?: boolean): Promise<void>;
  /** Replaces the local part with a new snapshot from the launcher (the title bar's synchronise). */
  reloadLocal(): Promise<void>;
  stop(): void;
}

export function createResourceState(userId: string): ResourceStateHandle {
  const store = createStore<ResourceState>({
    status: "loading",
    error: "",
    resources: [],
    local: emptySnapshot,
    byGameId: {},
    games: [],
    releaseReads: {},
  });
  // Whether a task id is this user's, by task id; worked out once per task.
  const owned = new Map<string, boolean>();
  let stopped = false;
  let client: ContentClient | null = null;

  function local(): LocalResourceSnapshot {
    const processes = processesStore.get();
    return {
      downloads: downloadsStore.get().filter((task) => owned.get(task.taskId) === true),
      installations: installationsStore.get(),
      launches: processes.launches,
      runningGameIds: processes.runningGameIds,
    };
  }

  function recompute(patch: Partial<ResourceState> = {}): void {
    store.set((state) => {
      const next = { ...state, ...patch, local: local() };
      return { ...next, byGameId: deriveAll(next.resources, next.local) };
    });
  }

  async function checkOwners(tasks: DownloadTaskView[]): Promise<void> {
    const unknown = tasks.filter((task) => !owned.has(task.taskId));
    if (unknown.length === 0) return recompute();
    await Promise.all(
      unknown.map(async (task) => {
        owned.set(task.taskId, (await taskIdOf(userId, task).catch(() => "")) === task.taskId);
      }),
    );
    if (!stopped) recompute();
  }

  // An install, update, rollback or uninstall may have moved on with the platform (or the page may have
  // read the release before the platform switched it): that game's current release is read anew. A failure
  // keeps what the state had.
  async function rereadRelease(gameId: string): Promise<void> {
    const reader = client;
    if (!reader || !store.get().resources.some((r) => r.gameId === gameId && r.entitled)) return;
    let record: ResourceRecord;
    try {
      record = await entitledRecord(reader, gameId, true);
    } catch {
      return;
    }
    if (stopped) return;
    const { resources, releaseReads } = store.get();
    recompute({
      resources: resources.map((r) => (r.gameId === gameId && r.entitled ? record : r)),
      releaseReads: { ...releaseReads, [gameId]: (releaseReads[gameId] ?? 0) + 1 },
    });
  }

  const stops = [
    downloadsStore.subscribe(() => void checkOwners(downloadsStore.get())),
    installationsStore.subscribe(() => recompute()),
    processesStore.subscribe(() => recompute()),
    onInstallationChange((gameId) => void rereadRelease(gameId)),
  ];
  void checkOwners(downloadsStore.get());

  function loaded(patch: Partial<ResourceState>): void {
    if (stopped) return;
    const status = store.get().status === "error" ? "error" : "ready";
    recompute({ ...patch, status });
  }

  function failed(message: string): void {
    if (!stopped) recompute({ status: "error", error: message });
  }

  async function reloadLocal(): Promise<void> {
    try {
      const snapshot = (await invoke("get_local_resource_snapshot", { userId })) ?? emptySnapshot;
      if (stopped) return;
      loadSnapshot(snapshot);
      loaded({});
    } catch {
      failed(resourceTexts.localFailed);
    }
  }

  return {
    store,
    async load(withClient, fresh = false) {
      client = withClient;
      const platform = loadPlatformResources(withClient, fresh).then(
        ({ games, resources }) => loaded({ games, resources }),
        (error: unknown) => failed(error instanceof Error && error.message ? error.message : resourceTexts.loadFailed),
      );
      await Promise.all([platform, reloadLocal()]);
    },
    reloadLocal,
    stop() {
      stopped = true;
      stops.forEach((stop) => stop());
    },
  };
}
