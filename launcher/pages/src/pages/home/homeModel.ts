// The home page's figures: the greeting, launch archives per application, short times and durations,
// and the shelf's pages.
import type { RunRecord } from "../../events";
import type { CatalogGame } from "../../platform/checks";
import type { ResourceView } from "../../resources/resourceState";
import { homeTexts } from "../../texts";

export function greeting(hour: number): string {
  if (hour < 6) return homeTexts.night;
  if (hour < 12) return homeTexts.morning;
  if (hour < 14) return homeTexts.noon;
  if (hour < 18) return homeTexts.afternoon;
  return homeTexts.evening;
}

export interface LaunchArchive {
  gameId: string;
  /** Unix seconds of the newest start; 0 for none. */
  latestStart: number;
  count: number;
  launches: RunRecord[];
}

/** On this machine, whatever its version: an installation whose version is not the current release is installed with its update offered. */
export function countsAsInstalled(view: ResourceView | undefined): boolean {
  return view?.status === "installed" || view?.status === "running" || view?.status === "update-available";
}

export type HomeAction = "running" | "launch" | "update" | "get";

/**
 * What a card offers. The launcher starts only the current release's version, so an installation of
 * another version leads to its update (on the application's page) instead of a start that would fail.
 */
export function homeAction(view: ResourceView | undefined): HomeAction {
  if (view?.status === "running") return "running";
  if (view?.status === "installed") return "launch";
  if (view?.status === "update-available") return "update";
  return "get";
}

/** One archive per launched or installed application, newest start first. */
export function launchArchives(launches: readonly RunRecord[], byGameId: Record<string, ResourceView>): LaunchArchive[] {
  const archives = new Map<string, LaunchArchive>();
  for (const launch of launches) {
    const archive = archives.get(launch.gameId) ?? { gameId: launch.gameId, latestStart: 0, count: 0, launches: [] };
    archive.count += 1;
    archive.latestStart = Math.max(archive.latestStart, launch.startedAt);
    archive.launches.push(launch);
    archives.set(launch.gameId, archive);
  }
  for (const view of Object.values(byGameId)) {
    if (countsAsInstalled(view) && !archives.has(view.gameId)) {
      archives.set(view.gameId, { gameId: view.gameId, latestStart: 0, count: 0, launches: [] });
    }
  }
  for (const archive of archives.values()) archive.launches.sort((a, b) => b.startedAt - a.startedAt);
  return [...archives.values()].sort((a, b) => b.latestStart - a.latestStart);
}

const two = (n: number) => String(n).padStart(2, "0");

/** "今天 09:05", "昨天 21:40", "3月2日 08:00", "2024-11-30"; "未开始" without a start. */
export function shortTime(startSeconds: number, now: Date = new Date()): string {
  if (!startSeconds) return homeTexts.notStarted;
  const at = new Date(startSeconds * 1000);
  const clock = `${two(at.getHours())}:${two(at.getMinutes())}`;
  const day = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const days = Math.round((day(now) - day(at)) / 86_400_000);
  if (days === 0) return `${homeTexts.today} ${clock}`;
  if (days === 1) return `${homeTexts.yesterday} ${clock}`;
  if (at.getFullYear() === now.getFullYear()) return `${at.getMonth() + 1}月${at.getDate()}日 ${clock}`;
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}`;
}

/** The length of a run: "< 1 分钟", "{} 分钟" or "{} 小时 {} 分钟". */
export function runLength(record: Pick<RunRecord, "startedAt" | "exitedAt">): string {
  const seconds = record.exitedAt ? record.exitedAt - record.startedAt : 0;
  return durationText(seconds);
}

export function durationText(seconds: number): string {
  if (!(seconds >= 60)) return homeTexts.underMinute;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes} 分钟`;
  return `${Math.floor(minutes / 60)} 小时 ${minutes % 60} 分钟`;
}

export function resultLabel(result: string): string {
  if (result === "completed") return homeTexts.resultCompleted;
  if (result === "running") return homeTexts.resultRunning;
  return homeTexts.resultInterrupted;
}

/** The shelf: installed recommended games first, then the others, in pages of four. */
export function shelfPages(games: readonly CatalogGame[], byGameId: Record<string, ResourceView>): CatalogGame[][] {
  const installed = games.filter((game) => countsAsInstalled(byGameId[game.gameId]));
  const rest = games.filter((game) => !countsAsInstalled(byGameId[game.gameId]));
  const ordered = [...installed, ...rest];
  const pages: CatalogGame[][] = [];
  for (let i = 0; i < ordered.length; i += 4) pages.push(ordered.slice(i, i + 4));
  return pages;
}

/** The 32-bit hash of the cover placeholders, for the shelf's stage tint. */
export function seedHash(seed: string): number {
  let hash = 0;
  for (let i = 0; i < seed.length; i += 1) hash = (Math.imul(hash, 31) + seed.charCodeAt(i)) | 0;
  return hash;
}

/** The pictures of a showcase game: its images other than icon and cover, else the cover. */
export function showcasePictures(game: CatalogGame): string[] {
  const extra = game.imageUrls.filter((url) => url !== game.iconUrl && url !== game.coverUrl);
  if (extra.length > 0) return extra;
  return game.coverUrl ? [game.coverUrl] : [];
}

export function categoryLine(game: CatalogGame): string {
  const category = (typeof game.category === "object" && game.category !== null ? game.category : {}) as Record<string, unknown>;
  return [category.industry, category.major].filter((v): v is string => typeof v === "string" && v !== "").join(" · ");
}
