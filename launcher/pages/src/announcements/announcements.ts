// Platform announcements: the record the pages show (built from either shape the platform sends), which of
// them are current, the copy of the last answer kept on the machine, the ids read in the bell, and the
// check behind the "平台新公告" pill.
import { HomeDataError, localised } from "../platform/checks";
import type { CachedAnswer, ContentClient } from "../platform/contentClient";
import { isObject } from "../platform/http";
import { readLocal, removeLocal, storageKeys, writeLocal } from "../storage";
import { announcementTexts } from "../texts";

export interface Announcement {
  id: string;
  title: string;
  detail: string;
  summary: string;
  publishedAt: string;
  expiresAt?: string;
  resourceGameId?: string;
  [field: string]: unknown;
}

export const announcementsPath = "/v1/announcements";

function firstPresent(raw: Record<string, unknown>, keys: readonly string[]): unknown {
  for (const key of keys) if (raw[key] !== undefined && raw[key] !== null) return raw[key];
  return undefined;
}

/** The announcements of an answer in its order; throws when the answer is neither shape. */
export function parseAnnouncements(data: unknown): Announcement[] {
  const list = Array.isArray(data)
    ? data
    : isObject(data)
      ? [data.Announcements, data.announcements, data.items].find(Array.isArray)
      : undefined;
  if (!list) throw new HomeDataError(announcementTexts.unrecognised, { retryable: false });
  const parsed: Announcement[] = [];
  list.forEach((raw: unknown, position: number) => {
    if (!isObject(raw)) return;
    const title = localised(firstPresent(raw, ["Title", "title"]));
    const publishedAt = firstPresent(raw, ["Date", "publishedAt", "publishAt"]);
    if (title === "" || typeof publishedAt !== "string") return;
    const detail = localised(firstPresent(raw, ["Content", "detail", "body"]));
    const summary = localised(raw.summary);
    const announcement: Announcement = {
      ...raw,
      id: typeof raw.id === "string" ? raw.id : `announcement-${publishedAt}-${position}`,
      title,
      detail,
      summary: summary !== "" ? summary : Array.from(detail).slice(0, 64).join(""),
      publishedAt,
    };
    if (typeof raw.expiresAt === "string") announcement.expiresAt = raw.expiresAt;
    else delete announcement.expiresAt;
    if (typeof raw.resourceGameId === "string" && raw.resourceGameId !== "") announcement.resourceGameId = raw.resourceGameId;
    else delete announcement.resourceGameId;
    parsed.push(announcement);
  });
  return parsed;
}

/** Current: no expiry, or an expiry that parses to a time after `now` (one that does not parse has expired). */
export function isCurrent(announcement: Announcement, now = Date.now()): boolean {
  if (announcement.expiresAt === undefined) return true;
  const expires = Date.parse(announcement.expiresAt);
  return Number.isFinite(expires) && expires > now;
}

export function currentAnnouncements(data: unknown, now = Date.now()): Announcement[] {
  return parseAnnouncements(data).filter((announcement) => isCurrent(announcement, now));
}

// When each answer in memory was received; an answer replaced by a new one is a new object.
const receivedAt = new WeakMap<CachedAnswer, string>();

interface StoredAnswer {
  data: unknown;
  etag: string | null;
  cachedAtUtc: string;
}

function readStored(): StoredAnswer | null {
  const text = readLocal(storageKeys.announcementCache);
  if (text === null) return null;
  try {
    const stored: unknown = JSON.parse(text);
    if (!isObject(stored) || !("data" in stored)) throw new Error("not a stored answer");
    parseAnnouncements(stored.data);
    return {
      data: stored.data,
      etag: typeof stored.etag === "string" ? stored.etag : null,
      cachedAtUtc: typeof stored.cachedAtUtc === "string" ? stored.cachedAtUtc : "",
    };
  } catch {
    removeLocal(storageKeys.announcementCache);
    return null;
  }
}

/**
 * The cached answer: the client's in memory, else the stored copy, which then goes into the client's
 * cache so that its entity tag goes with the next request. A copy that no longer parses is dropped.
 */
function cachedAnswer(client: ContentClient): CachedAnswer | undefined {
  const held = client.peekAnswer(announcementsPath);
  if (held) return held;
  const stored = readStored();
  if (!stored) return undefined;
  const entry: CachedAnswer = { data: stored.data, etag: stored.etag, lastModified: null };
  receivedAt.set(entry, stored.cachedAtUtc);
  client.putAnswer(announcementsPath, entry);
  return entry;
}

/** The current announcements of the cached answer, or null when there is none (or it no longer parses). */
export function getCachedAnnouncements(client: ContentClient, now = Date.now()): Announcement[] | null {
  const entry = cachedAnswer(client);
  if (!entry) return null;
  try {
    return currentAnnouncements(entry.data, now);
  } catch {
    client.putAnswer(announcementsPath, null);
    removeLocal(storageKeys.announcementCache);
    return null;
  }
}

/** When the cached answer was received (ISO date-time), or null. */
export function getAnnouncementCacheTime(client: ContentClient): string | null {
  const entry = cachedAnswer(client);
  return entry ? (receivedAt.get(entry) ?? null) || null : null;
}

/**
 * The current announcements from the platform (without `force` the cached answer, if any, without a
 * request), keeping a new answer on the machine. When the platform fails, the cached answer stands in;
 * without one the failure goes to the caller.
 */
export async function getAnnouncements(client: ContentClient, force = false, now = () => Date.now()): Promise<Announcement[]> {
  const before = cachedAnswer(client);
  try {
    const list = currentAnnouncements(await client.getAnnouncements(force), now());
    const after = client.peekAnswer(announcementsPath);
    if (after && after !== before) {
      const cachedAtUtc = new Date(now()).toISOString();
      receivedAt.set(after, cachedAtUtc);
      writeLocal(storageKeys.announcementCache, JSON.stringify({ data: after.data, etag: after.etag, cachedAtUtc }));
    }
    return list;
  } catch (error) {
    client.putAnswer(announcementsPath, null);
    if (before) {
      try {
        return currentAnnouncements(before.data, now());
      } catch {
        // The cached answer is no better.
      }
    }
    throw error;
  }
}

/** The ids read in the bell; a stored list that does not parse counts as empty. */
export function readAnnouncementIds(): Set<string> {
  try {
    const stored: unknown = JSON.parse(readLocal(storageKeys.readAnnouncementIds) ?? "[]");
    return new Set(Array.isArray(stored) ? stored.filter((id): id is string => typeof id === "string") : []);
  } catch {
    return new Set();
  }
}

/** Adds `ids` to the read list (ids are never removed) and returns it. */
export function markAnnouncementsRead(ids: Iterable<string>): Set<string> {
  const read = readAnnouncementIds();
  for (const id of ids) read.add(id);
  writeLocal(storageKeys.readAnnouncementIds, JSON.stringify([...read]));
  return read;
}

export interface AnnouncementPill {
  count: number;
  newest: string;
  newestTitle: string;
}

/**
 * The check behind the pill: the current announcements published after the stored "seen" time. The first
 * check on a machine only stores the newest time, so old news is never announced. Returns null to hide
 * the pill; fails when the announcements cannot be read.
 */
export async function checkNewAnnouncements(client: ContentClient, now = Date.now()): Promise<AnnouncementPill | null> {
  const list = await getAnnouncements(client, false, () => now);
  let newest: Announcement | null = null;
  let newestTime = Number.NEGATIVE_INFINITY;
  for (const announcement of list) {
    const time = Date.parse(announcement.publishedAt);
    if (Number.isFinite(time) && time > newestTime) {
      newest = announcement;
      newestTime = time;
    }
  }
  if (!newest) return null;
  const seen = readLocal(storageKeys.updateAnnouncementsSeen);
  if (seen === null) {
    writeLocal(storageKeys.updateAnnouncementsSeen, newest.publishedAt);
    return null;
  }
  const seenTime = Date.parse(seen);
  if (!Number.isFinite(seenTime)) return null;
  const fresh = list.filter((announcement) => Date.parse(announcement.publishedAt) > seenTime);
  if (fresh.length === 0) return null;
  return { count: fresh.length, newest: newest.publishedAt, newestTitle: newest.title };
}

/** The pill was opened: everything up to `newest` counts as announced. */
export function markAnnouncementsSeen(newest: string): void {
  writeLocal(storageKeys.updateAnnouncementsSeen, newest);
}
