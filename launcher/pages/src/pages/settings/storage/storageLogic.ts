// The storage section's and dialog's rules that need no drawing: the cache-clearing message, drive
// choice and space bar, the installed list's order and the version text of an installed application.
import { formatSize, onFirstUse } from "../../../format";
import { storageTexts } from "../../../texts";

export interface Drive {
  driveLetter: string;
  volumeName: string;
  isSystem: boolean;
  availableBytes: number;
  totalBytes: number;
  isDefaultInstallDir: boolean;
  defaultBasePath: string;
}

export interface InstalledApplication {
  gameId: string;
  releaseId: string;
  installedVersion: string;
  installLocation: string;
  driveLetter: string;
  sizeBytes: number;
  gameName?: string;
}

export interface ClearedCategory {
  category: string;
  clearedBytes: number;
  error: string | null;
}

/** The message after a clearing: the cleared size, and the entries' errors after "；" when there are any. */
export function clearingMessage(entries: readonly ClearedCategory[]): { text: string; failed: boolean } {
  const size = formatSize(entries.reduce((sum, entry) => sum + (Number(entry.clearedBytes) || 0), 0));
  const errors = entries.map((entry) => entry.error).filter((error): error is string => typeof error === "string" && error !== "");
  if (errors.length === 0) return { text: storageTexts.cleared(size), failed: false };
  return { text: storageTexts.clearedWithErrors(size, errors), failed: true };
}

export function sameDrive(a: string, b: string): boolean {
  return a.toUpperCase() === b.toUpperCase();
}

/** The drive to show: the one shown before while still listed, else the default install drive, else the first. */
export function chooseDrive(drives: readonly Drive[], selected: string | null): string | null {
  if (selected !== null && drives.some((drive) => sameDrive(drive.driveLetter, selected))) return selected;
  return (drives.find((drive) => drive.isDefaultInstallDir) ?? drives[0])?.driveLetter ?? null;
}

export interface SpaceShare {
  bytes: number;
  percent: number;
}

/** Installed applications, other files and free space of a drive, each with its share of the total. */
export function spaceShares(drive: Drive, appBytes: number): { apps: SpaceShare; other: SpaceShare; free: SpaceShare } {
  const total = Math.max(0, drive.totalBytes);
  const share = (bytes: number) => ({ bytes, percent: total > 0 ? (bytes / total) * 100 : 0 });
  const other = Math.max(0, total - drive.availableBytes - appBytes);
  return { apps: share(appBytes), other: share(other), free: share(drive.availableBytes) };
}

export type SortOrder = "size-desc" | "size-asc" | "name-asc";

const collator = onFirstUse(() => new Intl.Collator("zh-CN"));

export function sortApplications<T extends { sizeBytes: number; name: string }>(apps: readonly T[], order: SortOrder): T[] {
  const sorted = [...apps];
  if (order === "size-desc") sorted.sort((a, b) => b.sizeBytes - a.sizeBytes);
  else if (order === "size-asc") sorted.sort((a, b) => a.sizeBytes - b.sizeBytes);
  else sorted.sort((a, b) => collator().compare(a.name, b.name));
  return sorted;
}

const preRelease = /[-_.]?(beta|alpha|rc|dev)(\.\d+)?$/i;

/**
 * The version shown for an installed application: the catalog's version when it has one; else the
 * installed version without a trailing pre-release mark, where a 0.x version shows as v1.0.0; else v1.0.0.
 */
export function versionText(catalogVersion: unknown, installedVersion: string): string {
  if (typeof catalogVersion === "string" && catalogVersion.trim() !== "") return `v${catalogVersion.trim().replace(/^[vV]/, "")}`;
  if (installedVersion.trim() === "") return "v1.0.0";
  const bare = installedVersion.trim().replace(preRelease, "");
  if (/^[vV]?0\./.test(bare)) return "v1.0.0";
  return `v${bare.replace(/^[vV]/, "")}`;
}
