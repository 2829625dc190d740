// The resource state of the workspace: what this user may do with each application on this machine, from
// the platform's view (rights and current releases) joined with the launcher's (download tasks,
// installations, launch records, running applications). Pure rules here; resourceStore.ts loads and keeps it.
import type { LocalResourceSnapshot } from "../commands";
import type { DownloadTaskView, RunRecord } from "../events";
import type { CatalogGame, Entitlement } from "../platform/checks";

export interface ResourceRecord {
  gameId: string;
  entitled: boolean;
  activeReleaseId?: string;
  activeVersion?: string;
}

export type ResourceStatus = "available" | "downloading" | "downloaded" | "installed" | "update-available" | "running";

export interface ResourceView {
  gameId: string;
  status: ResourceStatus;
  entitled: boolean;
  canDownload: boolean;
  canUpdate: boolean;
  activeReleaseId?: string;
  activeVersion?: string;
  installedVersion?: string;
  rollbackAvailable: boolean;
  /** The download task the status rests on. */
  download?: DownloadTaskView;
}

/** A right is in force when its status is "allowed" and it has no past `expiresAt`. */
export function rightInForce(right: Entitlement | undefined, now: number = Date.now()): boolean {
  if (!right || right.status !== "allowed") return false;
  if (right.expiresAt === undefined || right.expiresAt === null || right.expiresAt === "") return true;
  const ends = Date.parse(String(right.expiresAt));
  return Number.isFinite(ends) && ends > now;
}

export function isInstaller(resourceId: string): boolean {
  return resourceId === "installer" || resourceId.startsWith("installer-");
}

const movingStates = new Set(["queued", "downloading"]);

/**
 * The view of one application. Download tasks count only when they are not content tasks and, when the
 * current release is known, only those of that release: a task of an older release can neither be shown as
 * downloading nor offered for installation, which the launcher would refuse.
 */
export function deriveView(record: ResourceRecord, local: LocalResourceSnapshot): ResourceView {
  const installation = local.installations.find((i) => i.gameId === record.gameId);
  const tasks = local.downloads.filter(
    (task) =>
      task.gameId === record.gameId &&
      task.scope !== "content" &&
      (record.activeReleaseId === undefined || task.releaseId === record.activeReleaseId),
  );
  let status: ResourceStatus = "available";
  let download: DownloadTaskView | undefined;
  if (local.runningGameIds.includes(record.gameId)) {
    status = "running";
  } else if (installation) {
    const outdated =
      record.entitled && record.activeVersion !== undefined && record.activeVersion !== installation.installedVersion;
    status = outdated ? "update-available" : "installed";
  } else if ((download = tasks.find((task) => movingStates.has(task.state)) ?? tasks.find((task) => task.state === "paused"))) {
    // A task that moves speaks for the application before a paused one: it is paused only when all are.
    status = "downloading";
  } else if ((download = tasks.find((task) => task.state === "completed" && isInstaller(task.resourceId)))) {
    status = "downloaded";
  }
  const view: ResourceView = {
    gameId: record.gameId,
    status,
    entitled: record.entitled,
    canDownload: record.entitled && record.activeReleaseId !== undefined && status === "available",
    canUpdate: record.entitled && status === "update-available",
    rollbackAvailable: installation?.rollbackAvailable === true,
  };
  if (record.activeReleaseId !== undefined) view.activeReleaseId = record.activeReleaseId;
  if (record.activeVersion !== undefined) view.activeVersion = record.activeVersion;
  if (installation) view.installedVersion = installation.installedVersion;
  if (download) view.download = download;
  return view;
}

export function deriveAll(resources: ResourceRecord[], local: LocalResourceSnapshot): Record<string, ResourceView> {
  const views: Record<string, ResourceView> = {};
  for (const record of resources) views[record.gameId] = deriveView(record, local);
  return views;
}

function hex(bytes: ArrayBuffer): string {
  return [...new Uint8Array(bytes)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

/**
 * The id the launcher gives the task of `userId` for this game, scope, owner (release or content) and
 * resource: the SHA-256 of the five joined by NUL bytes, in lower-case hexadecimal.
 */
export async function taskIdOf(
  userId: string,
  task: Pick<DownloadTaskView, "gameId" | "scope" | "ownerId" | "resourceId">,
): Promise<string> {
  const text = [userId, task.gameId, task.scope, task.ownerId, task.resourceId].join("\0");
  return hex(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)));
}

export interface StatusChip {
  label: string;
  tone: "primary" | "warning" | "success" | "muted";
}

const chipByStatus: Record<ResourceStatus, StatusChip> = {
  available: { label: "可下载", tone: "primary" },
  downloading: { label: "下载中", tone: "warning" },
  downloaded: { label: "已下载", tone: "primary" },
  installed: { label: "已安装", tone: "success" },
  "update-available": { label: "有更新", tone: "warning" },
  running: { label: "学习中", tone: "success" },
};

const pausedChip: StatusChip = { label: "已暂停", tone: "warning" };

/** The chip of a card: no right, a web course, no release yet, or the status (a download that waits paused says so). */
export function statusChip(game: Pick<CatalogGame, "entitlement" | "deliveryType">, view: ResourceView | undefined, now = Date.now()): StatusChip {
  if (!rightInForce(game.entitlement, now)) return { label: "未开通", tone: "muted" };
  if (game.deliveryType === "web_course") return { label: "在线实训", tone: "primary" };
  if (!view || (view.status === "available" && view.activeReleaseId === undefined)) return { label: "暂无版本", tone: "muted" };
  if (view.status === "downloading" && view.download?.state === "paused") return pausedChip;
  return chipByStatus[view.status];
}

/** The placeholder's two hues for `seed` (a game id, or a game id with "-icon"). */
export function placeholderHues(seed: string): [number, number] {
  let hash = 0;
  for (let i = 0; i < seed.length; i += 1) hash = (Math.imul(hash, 31) + seed.charCodeAt(i)) | 0;
  const first = 214 + (Math.abs(hash) % 44);
  return [first, first + 18 + (Math.abs(hash >> 4) % 16)];
}

/** The placeholder's two-colour gradient for `seed`. */
export function placeholderGradient(seed: string): string {
  const [first, second] = placeholderHues(seed);
  return `linear-gradient(135deg, hsl(${first}, 68%, 52%) 0%, hsl(${second}, 74%, 32%) 100%)`;
}

interface TimedRecord extends Partial<RunRecord> {
  gameId: string;
  duration?: number;
  stoppedAt?: number | null;
}

function seconds(record: TimedRecord): number {
  if (typeof record.duration === "number" && Number.isFinite(record.duration)) return record.duration;
  const stopped = record.stoppedAt ?? record.exitedAt;
  if (typeof stopped !== "number" || typeof record.startedAt !== "number") return 0;
  const value = stopped - record.startedAt;
  return Number.isFinite(value) ? value : 0;
}

export const recommendedLimit = 20;

/** At most 20 games: recommended first, then downloaded, then owned, then the rest; by time spent within each. */
export function rankRecommendedGames(games: CatalogGame[], launches: TimedRecord[]): CatalogGame[] {
  const visible = games.filter((game) => game.entitlement?.status !== "hidden");
  const spent = new Map<string, number>();
  for (const record of launches) spent.set(record.gameId, (spent.get(record.gameId) ?? 0) + seconds(record));
  const order = (a: CatalogGame, b: CatalogGame) =>
    (spent.get(b.gameId) ?? 0) - (spent.get(a.gameId) ?? 0) || (a.gameId < b.gameId ? -1 : a.gameId > b.gameId ? 1 : 0);
  const groups: Array<(game: CatalogGame) => boolean> = [
    (game) => game.isRecommended,
    (game) => game.downloaded === true,
    (game) => game.owned === true || game.entitlement?.status === "allowed",
    () => true,
  ];
  const taken = new Set<string>();
  const ranked: CatalogGame[] = [];
  for (const inGroup of groups) {
    for (const game of visible.filter(inGroup).sort(order)) {
      if (ranked.length >= recommendedLimit) return ranked;
      if (taken.has(game.gameId)) continue;
      taken.add(game.gameId);
      ranked.push(game);
    }
  }
  return ranked;
}
