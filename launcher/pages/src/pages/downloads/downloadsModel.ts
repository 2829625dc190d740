// The downloads page's figures: which tasks show and how they group, the measured speeds, each group's
// progress and remaining time, the space the courseware takes, and the version a group shows.
import type { DownloadTaskView } from "../../events";
import { isInstaller } from "../../resources/resourceState";
import { downloadsTexts } from "../../texts";

export interface TaskGroup {
  gameId: string;
  tasks: DownloadTaskView[];
}

const activeStates = new Set<DownloadTaskView["state"]>(["downloading", "queued", "paused", "failed"]);

/** The tasks the page shows: all but the installed-file lists that updates download. */
export function shownTasks(downloads: readonly DownloadTaskView[]): DownloadTaskView[] {
  return downloads.filter((task) => !task.resourceId.startsWith("files-"));
}

export function isActive(task: DownloadTaskView): boolean {
  return activeStates.has(task.state);
}

/** Tasks grouped by game in order of first appearance. */
export function groupTasks(tasks: readonly DownloadTaskView[]): TaskGroup[] {
  const groups = new Map<string, TaskGroup>();
  for (const task of tasks) {
    const group = groups.get(task.gameId) ?? { gameId: task.gameId, tasks: [] };
    group.tasks.push(task);
    groups.set(task.gameId, group);
  }
  return [...groups.values()];
}

/** The current group (the first holding a downloading task, else the first) and the queue in the user's order. */
export function arrangeActive(groups: readonly TaskGroup[], order: readonly string[]): { current: TaskGroup | null; queue: TaskGroup[] } {
  const current = groups.find((g) => g.tasks.some((t) => t.state === "downloading")) ?? groups[0] ?? null;
  const rest = groups.filter((g) => g !== current);
  const ordered = order.map((id) => rest.find((g) => g.gameId === id)).filter((g): g is TaskGroup => g !== undefined);
  return { current, queue: [...ordered, ...rest.filter((g) => !order.includes(g.gameId))] };
}

export interface Sample {
  bytes: number;
  state: DownloadTaskView["state"];
  time: number;
}

/**
 * New samples and speeds at `now` (ms). Only a task that changed since its last sample (other bytes or
 * another state) is sampled again, so that events about other tasks or other things do not shorten the
 * interval its next speed is taken over; a downloading task whose bytes grew gets the rate over that
 * interval, and every other task keeps its last speed. `changed` tells whether any task was sampled.
 */
export function measureSpeeds(
  tasks: readonly DownloadTaskView[],
  samples: ReadonlyMap<string, Sample>,
  speeds: ReadonlyMap<string, number>,
  now: number,
): { samples: Map<string, Sample>; speeds: Map<string, number>; changed: boolean } {
  const nextSamples = new Map(samples);
  const nextSpeeds = new Map(speeds);
  let changed = false;
  for (const task of tasks) {
    const last = samples.get(task.taskId);
    if (last && last.bytes === task.downloadedBytes && last.state === task.state) continue;
    changed = true;
    if (task.state === "downloading" && last && task.downloadedBytes > last.bytes && now > last.time) {
      nextSpeeds.set(task.taskId, ((task.downloadedBytes - last.bytes) * 1000) / (now - last.time));
    }
    nextSamples.set(task.taskId, { bytes: task.downloadedBytes, state: task.state, time: now });
  }
  return { samples: nextSamples, speeds: nextSpeeds, changed };
}

/** The sum of the speeds of the downloading tasks among `tasks`. */
export function speedOf(tasks: readonly DownloadTaskView[], speeds: ReadonlyMap<string, number>): number {
  return tasks.filter((t) => t.state === "downloading").reduce((sum, t) => sum + (speeds.get(t.taskId) ?? 0), 0);
}

export interface GroupFigures {
  total: number;
  downloaded: number;
  percent: number;
  downloading: boolean;
  paused: boolean;
  speed: number;
  /** Seconds, when the group moves. */
  remaining: number | null;
}

export function groupFigures(group: TaskGroup, speeds: ReadonlyMap<string, number>): GroupFigures {
  const total = group.tasks.reduce((sum, t) => sum + (t.totalBytes > 0 ? t.totalBytes : 0), 0);
  const downloaded = group.tasks.reduce((sum, t) => sum + t.downloadedBytes, 0);
  const percent = total > 0 ? Math.min(100, (downloaded * 100) / total) : 0;
  const downloading = group.tasks.some(
    (t) => t.state === "downloading" || (t.state === "queued" && (speeds.get(t.taskId) ?? 0) > 0),
  );
  const paused = !downloading && group.tasks.length > 0 && group.tasks.every((t) => t.state === "paused");
  const speed = speedOf(group.tasks, speeds);
  const remaining = speed > 0 ? Math.max(0, (total - downloaded) / speed) : null;
  return { total, downloaded, percent, downloading, paused, speed, remaining };
}

/** "已暂停", "< 1 分钟", "约 25 分钟", "约 1 小时 5 分钟" or "--". */
export function remainingText(figures: GroupFigures): string {
  if (figures.paused) return downloadsTexts.paused;
  if (figures.remaining === null) return "--";
  if (figures.remaining < 60) return downloadsTexts.underMinute;
  const minutes = Math.floor(figures.remaining / 60);
  return minutes < 60 ? `约 ${minutes} 分钟` : `约 ${Math.floor(minutes / 60)} 小时 ${minutes % 60} 分钟`;
}

export function kindOf(resourceId: string): string {
  if (resourceId.includes("video")) return downloadsTexts.kindVideo;
  if (resourceId.includes("manual")) return downloadsTexts.kindManual;
  if (resourceId.includes("patch")) return downloadsTexts.kindPatch;
  return downloadsTexts.kindInstaller;
}

export function isInstallerTask(task: DownloadTaskView): boolean {
  return task.scope !== "content" && isInstaller(task.resourceId);
}

const preRelease = /[-_.]?(beta|alpha|rc|dev)\.?\d*$/i;

function cleaned(candidate: string | undefined): string | null {
  if (!candidate) return null;
  const value = candidate.trim().replace(preRelease, "");
  if (!value) return null;
  return /^v?0\./i.test(value) ? "1.0.0" : value;
}

/** The version a group shows, with one leading "v"; the catalog's version is taken unchanged. */
export function displayVersion(candidates: {
  activeVersion?: string;
  catalogVersion?: string;
  installedVersion?: string;
  releaseId?: string;
}): string {
  const value =
    cleaned(candidates.activeVersion) ??
    (candidates.catalogVersion?.trim() ? candidates.catalogVersion : null) ??
    cleaned(candidates.installedVersion) ??
    cleaned(candidates.releaseId) ??
    "1.0.0";
  return `v${value.replace(/^[vV]/, "")}`;
}

/**
 * The space the courseware takes: every download's bytes (installed-file lists included) and the measured
 * size of every installation; downloads alone when the sizes are unknown.
 */
export function coursewareBytes(downloads: readonly DownloadTaskView[], installedSizes: readonly number[] | null): number {
  const downloaded = downloads.reduce((sum, t) => sum + (t.downloadedBytes > 0 ? t.downloadedBytes : 0), 0);
  return downloaded + (installedSizes ?? []).reduce((sum, size) => sum + (size > 0 ? size : 0), 0);
}
