// The downloads page's figures: which tasks show and how they group, the measured speeds, each group's
// progress and remaining time, the space the courseware takes, and the version a group shows.
import type { DownloadTaskView, InstallationView } from "../../events";
import { isInstaller, type ResourceStatus } from "../../resources/resourceState";
import { versionOrder } from "../../platform/contentClient";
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

/**
 * What a task downloads, by its resource id. A learning material of the content (a video, its poster, a
 * manual) is never a package: one that names no kind is a cached teaching resource.
 */
export function kindOf(task: Pick<DownloadTaskView, "resourceId" | "scope">): string {
  const { resourceId } = task;
  if (resourceId.includes("video")) return downloadsTexts.kindVideo;
  if (resourceId.includes("manual")) return downloadsTexts.kindManual;
  if (task.scope === "content") return downloadsTexts.kindMaterial;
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

/** The version candidates of the page, in the order they are tried. */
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

/** What the page knows of a game's releases: the current one (once the platform named it), the installed one and the others it has read. */
export interface ReleaseFacts {
  activeReleaseId?: string;
  activeVersion?: string;
  catalogVersion?: string;
  installation?: Pick<InstallationView, "releaseId" | "installedVersion">;
  /** The version of another release of the game, when the pages have read it. */
  versionOf?: (releaseId: string) => string | undefined;
}

export interface TaskLabel {
  /** A package's version ("v1.2.0", or a word when it is not known), or a material's kind. */
  text: string;
  /** A package of the current release: the only one the launcher installs. */
  current: boolean;
  /** A package of a release older than the current one. */
  older: boolean;
  /** A learning material, which has no version of its own. */
  material: boolean;
}

/**
 * The version of one task and how its release stands to the current one. A task of another release shows
 * its own version where the page knows it (the installed release, or one it read while it was current) and
 * is older only when that version is; a material shows what it is. While the current release is unknown,
 * the page's usual candidates are tried.
 */
export function taskVersion(task: DownloadTaskView, facts: ReleaseFacts): TaskLabel {
  if (task.scope === "content") return { text: kindOf(task), current: false, older: false, material: true };
  const label = (text: string, current: boolean, older = false): TaskLabel => ({ text, current, older, material: false });
  if (facts.activeReleaseId === undefined) {
    return label(
      displayVersion({
        activeVersion: facts.activeVersion,
        catalogVersion: facts.catalogVersion,
        installedVersion: facts.installation?.installedVersion,
        releaseId: task.releaseId,
      }),
      true,
    );
  }
  if (task.releaseId === facts.activeReleaseId) {
    return label(displayVersion({ activeVersion: facts.activeVersion, catalogVersion: facts.catalogVersion }), true);
  }
  const version =
    facts.installation?.releaseId === task.releaseId ? facts.installation.installedVersion : facts.versionOf?.(task.releaseId);
  if (!version) return label(downloadsTexts.otherVersion, false);
  const order = facts.activeVersion === undefined ? null : versionOrder(version, facts.activeVersion);
  return label(displayVersion({ installedVersion: version }), false, order !== null && order < 0);
}

/** The task that speaks for a group: a package before a material, one that moves before one that waits. */
export function leadingTask(tasks: readonly DownloadTaskView[]): DownloadTaskView | undefined {
  const packages = tasks.filter((task) => task.scope !== "content");
  const from = packages.length > 0 ? packages : tasks;
  return from.find((task) => task.state === "downloading") ?? from[0];
}

/** The task a completed group stands for: an installer of the current release, else any installer, else the first. */
export function mainTask(tasks: readonly DownloadTaskView[], facts: ReleaseFacts): DownloadTaskView | undefined {
  const installers = tasks.filter(isInstallerTask);
  return installers.find((task) => taskVersion(task, facts).current) ?? installers[0] ?? tasks[0];
}

export type CompletedAction = "held" | "install" | "older" | "other" | "update" | "launch" | "running" | "none";

/**
 * The main button of a completed group. Only an installer of the current release installs (the launcher
 * refuses any other); an installed application whose version is not the current release is offered its
 * update, never a start that the launcher would refuse.
 */
export function completedAction(input: { main: DownloadTaskView; label: TaskLabel; status: ResourceStatus | undefined; held: boolean }): CompletedAction {
  const { main, label, status } = input;
  if (input.held) return "held";
  if (status === "running") return "running";
  if (status === "installed") return "launch";
  const installable = isInstallerTask(main) && label.current;
  if (status === "update-available") return installable ? "install" : "update";
  if (installable) return "install";
  if (!isInstallerTask(main)) return "none";
  return label.older ? "older" : "other";
}

/**
 * The count of unfinished tasks: those that move (in the words of `moving`), those paused and those that
 * failed, each named; none when there are none.
 */
export function activeSummary(tasks: readonly DownloadTaskView[], moving: (n: number) => string = downloadsTexts.activeCount): string[] {
  const count = (states: Array<DownloadTaskView["state"]>) => tasks.filter((task) => states.includes(task.state)).length;
  const parts = [
    [count(["downloading", "queued"]), moving],
    [count(["paused"]), downloadsTexts.pausedCount],
    [count(["failed"]), downloadsTexts.failedCount],
  ] as const;
  return parts
    .filter(([n]) => n > 0)
    .map(([n, text]) => text(n));
}
