// What a release offers an installation: its installer, the patch that leads straight from the installed
// version to the release, and the download tasks a step needs.
import type { DownloadTaskView } from "../events";
import type { Patch, Release, ReleaseResource } from "../platform/checks";
import { isInstaller } from "../resources/resourceState";

export function installerOf(release: Release | null | undefined): ReleaseResource | undefined {
  return release?.resources.find((resource) => resource.type === "installer");
}

/**
 * The patch from `installedVersion` to the release's version, when it stays below 60 % of the full
 * installer (without an installer no patch qualifies).
 */
export function directPatch(release: Release, installedVersion: string | undefined): Patch | undefined {
  const installerSize = installerOf(release)?.size ?? 0;
  return release.patches.find(
    (patch) =>
      patch.fromVersion === installedVersion &&
      patch.toVersion === release.applicationVersion &&
      patch.size * 10 < installerSize * 6,
  );
}

/** A download task of a release (any scope but content) for one resource. */
export function releaseTask(
  downloads: readonly DownloadTaskView[],
  gameId: string,
  releaseId: string,
  resourceId: string,
): DownloadTaskView | undefined {
  return downloads.find(
    (task) => task.scope !== "content" && task.gameId === gameId && task.releaseId === releaseId && task.resourceId === resourceId,
  );
}

/** The completed installer download of a game, if any. */
export function completedInstaller(downloads: readonly DownloadTaskView[], gameId: string): DownloadTaskView | undefined {
  return downloads.find(
    (task) => task.gameId === gameId && task.scope !== "content" && isInstaller(task.resourceId) && task.state === "completed",
  );
}

/** Whole percent of a task's bytes, 0 without a total. */
export function taskPercent(task: Pick<DownloadTaskView, "downloadedBytes" | "totalBytes"> | undefined): number {
  if (!task || task.totalBytes <= 0) return 0;
  return Math.round((task.downloadedBytes * 100) / task.totalBytes);
}
