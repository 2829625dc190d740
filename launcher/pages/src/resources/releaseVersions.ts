// The versions of the releases the pages have read, by game and release id, kept across restarts. The
// platform names only a game's current release, yet a download on this machine may be of a release that was
// current before, older or newer than today's: its version is known only from when it was current.
import { readLocal, storageKeys, writeLocal } from "../storage";

type Known = Record<string, Record<string, string>>;

/** Releases kept per game, the most recently read last: far more than a machine keeps downloads of. */
const perGame = 16;

let parsed: { raw: string | null; known: Known } = { raw: null, known: {} };

function known(): Known {
  const raw = readLocal(storageKeys.releaseVersions);
  if (raw === parsed.raw) return parsed.known;
  let value: unknown = null;
  try {
    value = raw === null ? null : JSON.parse(raw);
  } catch {
    // A value that cannot be read counts as absent.
  }
  const checked: Known = {};
  if (value !== null && typeof value === "object" && !Array.isArray(value)) {
    for (const [gameId, releases] of Object.entries(value)) {
      if (releases === null || typeof releases !== "object" || Array.isArray(releases)) continue;
      const entries = Object.entries(releases).filter((entry): entry is [string, string] => typeof entry[1] === "string");
      checked[gameId] = Object.fromEntries(entries);
    }
  }
  parsed = { raw, known: checked };
  return checked;
}

/** Notes that `releaseId` of `gameId` is `version`. */
export function rememberReleaseVersion(gameId: string, releaseId: string, version: string): void {
  const all = known();
  if (all[gameId]?.[releaseId] === version && Object.keys(all[gameId]!).at(-1) === releaseId) return;
  const releases = Object.entries(all[gameId] ?? {}).filter(([id]) => id !== releaseId);
  releases.push([releaseId, version]);
  const next = { ...all, [gameId]: Object.fromEntries(releases.slice(-perGame)) };
  writeLocal(storageKeys.releaseVersions, JSON.stringify(next));
}

/** The version of `releaseId` of `gameId`, when the pages have read it. */
export function knownReleaseVersion(gameId: string, releaseId: string): string | undefined {
  return known()[gameId]?.[releaseId];
}
