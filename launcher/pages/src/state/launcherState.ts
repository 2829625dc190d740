// What the launcher reports about this machine: download tasks, installations and running applications.
// The stores listen to the launcher's events from the start of the page, so a page that is not shown
// misses nothing; a snapshot from `get_local_resource_snapshot` replaces them wholesale.
import { listen } from "../bridge";
import type { LocalResourceSnapshot } from "../commands";
import type { DownloadTaskView, InstallationView, LauncherEventMap, RunRecord } from "../events";
import { createStore } from "./store";

export interface ProcessState {
  runningGameIds: string[];
  /** Newest start first. */
  launches: RunRecord[];
}

/** The user's download tasks, newest change first. */
export const downloadsStore = createStore<DownloadTaskView[]>([]);
export const installationsStore = createStore<InstallationView[]>([]);
export const processesStore = createStore<ProcessState>({ runningGameIds: [], launches: [] });

/** Replaces everything with the launcher's snapshot (after sign-in, or the title bar's synchronise). */
export function loadSnapshot(snapshot: LocalResourceSnapshot): void {
  downloadsStore.set(snapshot.downloads);
  installationsStore.set(snapshot.installations);
  processesStore.set({ runningGameIds: snapshot.runningGameIds, launches: snapshot.launches });
}

/** Forgets everything (sign-out): the next user must not see the previous user's tasks. */
export function clearLauncherState(): void {
  loadSnapshot({ downloads: [], installations: [], launches: [], runningGameIds: [] });
}

export function applyTaskState(payload: LauncherEventMap["download-task-state"]): void {
  const task = payload?.task;
  if (typeof task?.taskId !== "string") return;
  downloadsStore.set((tasks) => [task, ...tasks.filter((t) => t.taskId !== task.taskId)]);
}

/**
 * A task view that a command returned. Its event may have come first with a newer state (a small file
 * completes before the command answers), so the view only adds a task not known yet.
 */
export function applyReturnedTask(task: DownloadTaskView): void {
  downloadsStore.set((tasks) => (tasks.some((t) => t.taskId === task.taskId) ? tasks : [task, ...tasks]));
}

export function applyProgress(progress: LauncherEventMap["download-progress"]): void {
  if (typeof progress?.taskId !== "string") return;
  downloadsStore.set((tasks) => {
    if (!tasks.some((t) => t.taskId === progress.taskId)) return tasks;
    return tasks.map((t) =>
      t.taskId !== progress.taskId
        ? t
        : {
            ...t,
            gameId: progress.gameId,
            downloadedBytes: progress.downloadedBytes,
            totalBytes: progress.totalBytes,
            state: t.state === "paused" || t.state === "cancelled" ? t.state : "downloading",
          },
    );
  });
}

export function applyTaskDeleted(payload: LauncherEventMap["download-task-deleted"]): void {
  const taskId = payload?.taskId ?? payload?.task_id;
  if (typeof taskId !== "string") return;
  downloadsStore.set((tasks) => (tasks.some((t) => t.taskId === taskId) ? tasks.filter((t) => t.taskId !== taskId) : tasks));
}

// Told of every install, update, rollback and uninstall as it ends.
const installationListeners = new Set<(gameId: string) => void>();

/**
 * Calls `listener` with the game id whenever an installation-state (the launcher's event, or an operation's
 * answer) changes that game's installation; the event and the answer of one operation count once. A
 * snapshot that replaces the stores tells nothing.
 */
export function onInstallationChange(listener: (gameId: string) => void): () => void {
  installationListeners.add(listener);
  return () => installationListeners.delete(listener);
}

function sameInstallation(a: InstallationView | undefined, b: InstallationView | null): boolean {
  if (!a || !b) return !a && !b;
  return (
    a.releaseId === b.releaseId &&
    a.installedVersion === b.installedVersion &&
    a.verifiedAt === b.verifiedAt &&
    a.rollbackAvailable === b.rollbackAvailable
  );
}

export function applyInstallationState(payload: LauncherEventMap["installation-state"]): void {
  if (typeof payload?.gameId !== "string") return;
  const { gameId, installation } = payload;
  const unchanged = sameInstallation(
    installationsStore.get().find((i) => i.gameId === gameId),
    installation ?? null,
  );
  installationsStore.set((list) => {
    const others = list.filter((i) => i.gameId !== gameId);
    return installation ? [installation, ...others] : others;
  });
  if (!unchanged) for (const listener of [...installationListeners]) listener(gameId);
}

export function applyProcessState(payload: LauncherEventMap["process-state"]): void {
  if (typeof payload?.gameId !== "string") return;
  const { gameId, running, launch } = payload;
  processesStore.set(({ runningGameIds, launches }) => {
    const ids = runningGameIds.filter((id) => id !== gameId);
    return {
      runningGameIds: running ? [...ids, gameId] : ids,
      launches: launch
        ? [launch, ...launches.filter((l) => !(l.gameId === launch.gameId && l.startedAt === launch.startedAt))]
        : launches,
    };
  });
}

let stopListening: (() => void) | undefined;

/** Subscribes the stores to the launcher's events; once per page. */
export function startLauncherState(): void {
  if (stopListening) return;
  const stops = [
    listen("download-task-state", applyTaskState),
    listen("download-progress", applyProgress),
    listen("download-task-deleted", applyTaskDeleted),
    listen("installation-state", applyInstallationState),
    listen("process-state", applyProcessState),
  ];
  stopListening = () => stops.forEach((stop) => stop());
}

/** For tests: stops listening and empties the stores. */
export function resetLauncherStateForTests(): void {
  stopListening?.();
  stopListening = undefined;
  clearLauncherState();
}
