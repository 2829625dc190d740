// The versions of the releases the pages have read, by game and release id, kept across restarts. The
// platform names only a game's current release, yet a download on this machine may be of a release that was
// current before, older or newer than today's: its version is known only from when it was current.
import { readLocal, storageKeys, writeLocal } from "../storage";

interface KnownRelease {
  gameId: string;
  releaseId: string;
  version: string;
}

/** Releases kept, the first read first to go: far more than a machine keeps downloads of. */
const kept = 64;

let parsed: { raw: string | null; known: KnownRelease[] } = { raw: null, known: [] };

function known(): KnownRelease[] {
  const raw = readLocal(storageKeys.releaseVersions);
  if (raw === parsed.raw) return parsed.known;
  let value: unknown = null;
  try {
    value = raw === null ? null : JSON.parse(raw);
  } catch {
    // A value that cannot be read counts as absent.
  }
  const text = (field: unknown): field is string => typeof field === "string" && field !== "";
  const entries = Array.isArray(value)
    ? value.filter((entry): entry is KnownRelease => text(entry?.gameId) && text(entry?.releaseId) && text(entry?.version))
    : [];
  parsed = { raw, known: entries.map(({ gameId, releaseId, version }) => ({ gameId, releaseId, version })) };
  return parsed.known;
}

const same = (entry: KnownRelease, gameId: string, releaseId: string) => entry.gameId === gameId && entry.releaseId === releaseId;

/** Notes that `releaseId` of `gameId` is `version`. */
export function rememberReleaseVersion(gameId: string, releaseId: string, version: string): void {
  const all = known();
  if (all.some((entry) => same(entry, gameId, releaseId) && entry.version === version)) return;
  const next = [...all.filter((entry) => !same(entry, gameId, releaseId)), { gameId, releaseId, version }].slice(-kept);
  writeLocal(storageKeys.releaseVersions, JSON.stringify(next));
}

/** The version of `releaseId` of `gameId`, when the pages have read it. */
export function knownReleaseVersion(gameId: string, releaseId: string): string | undefined {
  return known().find((entry) => same(entry, gameId, releaseId))?.version;
}
