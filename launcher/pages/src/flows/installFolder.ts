// Where an installation goes: the drives the launcher lists, the base folder chosen on one of them (or
// picked by the user), and the application's own folder below it. Paths are joined with "/" and compared
// exactly: file systems here tell case apart.
import { installDialogTexts } from "../texts";

export interface Drive {
  driveLetter: string;
  volumeName: string;
  availableBytes: number;
  totalBytes: number;
  isSystem: boolean;
  isDefaultInstallDir: boolean;
  defaultBasePath: string;
}

/** The drives of a `get_system_drives` answer; entries of another shape are left out. */
export function checkDrives(answer: unknown): Drive[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(
    (entry): entry is Drive =>
      typeof entry === "object" &&
      entry !== null &&
      typeof entry.driveLetter === "string" &&
      typeof entry.defaultBasePath === "string" &&
      typeof entry.availableBytes === "number",
  );
}

/** `base` and `name` joined by exactly one "/". */
export function joinFolder(base: string, name: string): string {
  const trimmed = base.replace(/\/+$/, "");
  return `${trimmed}/${name}`;
}

/** The drive whose mount point holds `path` (the longest one that does), compared exactly. */
export function driveOfPath(drives: readonly Drive[], path: string): Drive | undefined {
  let best: Drive | undefined;
  for (const drive of drives) {
    const mount = drive.driveLetter.replace(/\/+$/, "");
    const holds = mount === "" ? path.startsWith("/") : path === mount || path.startsWith(`${mount}/`);
    if (holds && (!best || drive.driveLetter.length > best.driveLetter.length)) best = drive;
  }
  return best;
}

export type BaseChoice =
  | { kind: "drive"; drive: Drive }
  /** A folder the user picked, or the configured one when it lies on no listed drive; `availableBytes` null when unknown. */
  | { kind: "folder"; path: string; availableBytes: number | null; picked: boolean };

/** The first choice: the drive marked as the install drive, else the configured folder, else the first drive. */
export function initialChoice(drives: readonly Drive[], configuredFolder: string | null): BaseChoice | null {
  const marked = drives.find((drive) => drive.isDefaultInstallDir);
  if (marked) return { kind: "drive", drive: marked };
  if (configuredFolder) {
    const holder = driveOfPath(drives, configuredFolder);
    return { kind: "folder", path: configuredFolder, availableBytes: holder?.availableBytes ?? null, picked: false };
  }
  return drives[0] ? { kind: "drive", drive: drives[0] } : null;
}

export function baseFolderOf(choice: BaseChoice): string {
  return choice.kind === "drive" ? choice.drive.defaultBasePath : choice.path;
}

export function badgeOf(choice: BaseChoice): string {
  if (choice.kind === "folder") return choice.picked ? installDialogTexts.badgeCustom : installDialogTexts.badgeDefault;
  return choice.drive.isDefaultInstallDir ? installDialogTexts.badgeDefault : installDialogTexts.badgeOwn;
}

/** Free bytes where the installation would go; null when unknown. */
export function freeBytesOf(choice: BaseChoice): number | null {
  return choice.kind === "drive" ? choice.drive.availableBytes : choice.availableBytes;
}

/** Whether the installer does not fit where it would go (an unknown figure does not block). */
export function lacksSpace(installerSize: number, choice: BaseChoice | null): boolean {
  if (!choice || installerSize <= 0) return false;
  const free = freeBytesOf(choice);
  return free !== null && free < installerSize;
}

/** The smallest free space a picked folder must offer. */
export function minimumFreeBytes(installerSize: number): number {
  return Math.max(installerSize, 67_108_864);
}
