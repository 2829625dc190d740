// The content client: every request of the pages to the platform apart from sign-in. It adds the bearer
// token and the device proof, keeps answers in memory with their entity tags (shared by all clients of the
// page), obtains short-lived signed addresses, checks every answer's shape and turns every failure into a
// `HomeDataError` with a Chinese message.
import { buildSettings } from "../buildSettings";
import { rememberReleaseVersion } from "../resources/releaseVersions";
import { rankRecommendedGames } from "../resources/resourceState";
import { readLocal, userPreferencesKey, writeLocal } from "../storage";
import { contentTexts } from "../texts";
import { AuthorityError, resolveAuthorityBaseUrl } from "./authority";
import {
  type CatalogGame,
  type CategoryTree,
  type Content,
  type EntitlementEntry,
  HomeDataError,
  type Product,
  type Release,
  checkCategories,
  checkContent,
  checkEntitlements,
  checkGames,
  checkLauncherManifest,
  checkLegacyGames,
  checkProducts,
  checkRelease,
} from "./checks";
import { isObject, jsonBody, NoAnswer, platformFetch } from "./http";
import { makeRequestProofHeaders } from "./proofs";

interface CacheEntry {
  data: unknown;
  etag: string | null;
  lastModified: string | null;
}

// One per page load, shared by every client; emptied only by `clearContentCaches`.
const answerCache = new Map<string, CacheEntry>();
const addressCache = new Map<string, { url: string; expiresAt: number }>();

/** A signed address is used until 25 s after it was obtained (the platform is asked for 30 s). */
export const signedAddressReuseMs = 25_000;

/** Forgets every cached answer and signed address of `userId`. */
export function clearContentCaches(userId: string): void {
  const prefix = `${userId}:`;
  for (const cache of [answerCache, addressCache] as Array<Map<string, unknown>>) {
    for (const key of [...cache.keys()]) if (key.startsWith(prefix)) cache.delete(key);
  }
}

const legacyCatalogPath = "/resource/Fennravel/LauncherProfileSample.json";
const legacyCatalogCodes = new Set([
  "GAME_CATALOG_NOT_CONFIGURED",
  "GAME_CATALOG_NOT_FOUND",
  "GAME_CATALOG_INVALID",
  "GAME_CATALOG_UNAVAILABLE",
  "HTTP_503",
]);

function statusMessage(status: number): string {
  if (status === 401) return contentTexts.status401;
  if (status === 403) return contentTexts.status403;
  if (status >= 500) return contentTexts.status5xx;
  return contentTexts.statusOther;
}

/**
 * The error of an answer outside 200-299: a JSON body with a `detail` text names the message and the code;
 * any other answer is known by its status alone.
 */
export async function errorOfAnswer(response: Response): Promise<HomeDataError> {
  const body = await jsonBody(response);
  if (isObject(body) && typeof body.detail === "string" && body.detail !== "") {
    return new HomeDataError(body.detail, {
      retryable: body.retryable === true,
      code: typeof body.code === "string" ? body.code : `HTTP_${response.status}`,
    });
  }
  return new HomeDataError(statusMessage(response.status), {
    code: `HTTP_${response.status}`,
    retryable: response.status >= 500,
  });
}

async function parsedJson(response: Response): Promise<unknown> {
  try {
    return JSON.parse(await response.text());
  } catch {
    throw new HomeDataError(contentTexts.invalidJson);
  }
}

export interface ContentClientOptions {
  accessToken: string;
  userId: string;
  /** The checked authority address; resolved from the build settings when left out. */
  authorityBaseUrl?: string;
}

export interface Profile {
  displayName?: string;
  department?: string;
  etag: string | null;
  [field: string]: unknown;
}

export type ContentClient = ReturnType<typeof createContentClient>;

/** The outcome of a preferences save: what is kept locally, and whether the platform took it. */
export interface PreferencesSave {
  preferences: Record<string, unknown>;
  accepted: boolean;
  /** Why the platform did not take them (its message, or the network text); null when it did. */
  failure: string | null;
}

/** A cached answer as the client keeps it. */
export type CachedAnswer = CacheEntry;

export function createContentClient({ accessToken, userId, authorityBaseUrl }: ContentClientOptions) {
  const base = authorityBaseUrl ?? resolveAuthorityBaseUrl();
  const bearer = { Authorization: `Bearer ${accessToken}` };
  let imageVersion = Date.now();

  async function request(path: string, init: RequestInit, networkMessage: string): Promise<Response> {
    try {
      return await platformFetch(base + path, init);
    } catch (error) {
      if (error instanceof NoAnswer) throw new HomeDataError(networkMessage);
      throw error;
    }
  }

  async function cachedGet(path: string, force: boolean): Promise<unknown> {
    const key = `${userId}:${base}:${path}`;
    const cached = answerCache.get(key);
    if (cached && !force) return cached.data;
    const headers: Record<string, string> = { ...bearer, ...(await makeRequestProofHeaders("GET", path)) };
    if (cached?.etag) headers["If-None-Match"] = cached.etag;
    const response = await request(path, { headers }, contentTexts.network);
    if (response.status === 304 && cached) return cached.data;
    if (!response.ok) throw await errorOfAnswer(response);
    const data = await parsedJson(response);
    answerCache.set(key, { data, etag: response.headers.get("etag"), lastModified: null });
    return data;
  }

  async function signedAddress(resourcePath: string, force = false): Promise<string> {
    const key = `${userId}:${resourcePath}`;
    const cached = addressCache.get(key);
    if (cached && !force && Date.now() < cached.expiresAt) return cached.url;
    const path = "/v1/fss/sign";
    const response = await request(
      path,
      {
        method: "POST",
        headers: { ...bearer, ...(await makeRequestProofHeaders("POST", path)), "Content-Type": "application/json" },
        body: JSON.stringify({ resourcePath, purpose: "resource-download", ttlSeconds: 30 }),
      },
      contentTexts.signedUrlNetwork,
    );
    if (!response.ok) throw await errorOfAnswer(response);
    const body = await jsonBody(response);
    if (!isObject(body) || typeof body.signedUrl !== "string") throw new HomeDataError(contentTexts.signedUrlInvalid);
    addressCache.set(key, { url: body.signedUrl, expiresAt: Date.now() + signedAddressReuseMs });
    return body.signedUrl;
  }

  /** A JSON file of the asset host, fetched through a signed address, with its own cache entry. */
  async function fetchResourceFile(resourcePath: string, { force = false, attempts = 2 } = {}): Promise<unknown> {
    const key = `${userId}:resource:${resourcePath}`;
    const cached = answerCache.get(key);
    if (cached && !force) return cached.data;
    let last: HomeDataError | undefined;
    for (let attempt = 0; attempt < attempts; attempt += 1) {
      try {
        const url = await signedAddress(resourcePath, attempt > 0);
        const headers: Record<string, string> = {};
        if (cached?.etag) headers["If-None-Match"] = cached.etag;
        if (cached?.lastModified) headers["If-Modified-Since"] = cached.lastModified;
        let response: Response;
        try {
          response = await platformFetch(url, { headers });
        } catch (error) {
          if (error instanceof NoAnswer) throw new HomeDataError(contentTexts.fileFailed);
          throw error;
        }
        if (response.status === 304 && cached) return cached.data;
        if (!response.ok) throw await errorOfAnswer(response);
        const data = await parsedJson(response);
        answerCache.set(key, { data, etag: response.headers.get("etag"), lastModified: response.headers.get("last-modified") });
        return data;
      } catch (error) {
        addressCache.delete(`${userId}:${resourcePath}`);
        last = error instanceof HomeDataError ? error : undefined;
        if (last && !last.retryable) break;
      }
    }
    if (cached) return cached.data;
    throw last ?? new HomeDataError(contentTexts.fileFailed);
  }

  async function getCatalogGames(force = false): Promise<CatalogGame[]> {
    try {
      return checkGames(await cachedGet("/v1/games", force));
    } catch (error) {
      if (!(error instanceof HomeDataError) || !legacyCatalogCodes.has(error.code)) throw error;
      return checkLegacyGames(await fetchResourceFile(legacyCatalogPath, { force, attempts: 1 }));
    }
  }

  async function getProfile(force = false): Promise<Profile> {
    const data = await cachedGet("/api/me", force);
    const entry = answerCache.get(`${userId}:${base}:/api/me`);
    return { ...(isObject(data) ? data : {}), etag: entry?.etag ?? null };
  }

  async function updateProfile(displayName: string, etag: string | null): Promise<Profile> {
    const headers: Record<string, string> = { ...bearer, "Content-Type": "application/json" };
    if (etag) headers["If-Match"] = etag;
    const response = await request(
      "/api/me",
      { method: "PATCH", headers, body: JSON.stringify({ displayName }) },
      contentTexts.profileNetwork,
    );
    if (!response.ok) throw await errorOfAnswer(response);
    const data = await parsedJson(response);
    const tag = response.headers.get("etag");
    answerCache.set(`${userId}:${base}:/api/me`, { data, etag: tag, lastModified: null });
    return { ...(isObject(data) ? data : {}), etag: tag };
  }

  const preferencesKey = userPreferencesKey(userId);

  async function getUserPreferences(force = false): Promise<Record<string, unknown> | null> {
    try {
      const data = await cachedGet("/api/me/preferences", force);
      return isObject(data) ? data : null;
    } catch (error) {
      if (!(error instanceof HomeDataError) || (error.code !== "HTTP_404" && error.code !== "HTTP_501")) throw error;
      try {
        const stored: unknown = JSON.parse(readLocal(preferencesKey) ?? "null");
        return isObject(stored) ? stored : null;
      } catch {
        return null;
      }
    }
  }

  /**
   * Sends the preferences. The local copy is kept whatever happens (the platform's answer when it accepted
   * them, else the object given); never throws, but says whether the platform accepted them and, when it
   * did not, why.
   */
  async function saveUserPreferences(preferences: Record<string, unknown>): Promise<PreferencesSave> {
    let saved: Record<string, unknown> = preferences;
    let failure: string | null = null;
    try {
      const response = await request(
        "/api/me/preferences",
        { method: "PUT", headers: { ...bearer, "Content-Type": "application/json" }, body: JSON.stringify(preferences) },
        contentTexts.network,
      );
      if (!response.ok) throw await errorOfAnswer(response);
      const answer = await parsedJson(response);
      if (isObject(answer)) saved = answer;
    } catch (error) {
      failure = failureMessage(error);
    }
    writeLocal(preferencesKey, JSON.stringify(saved));
    return { preferences: saved, accepted: failure === null, failure };
  }

  async function getLauncherManifest(channel: string, platform = buildSettings.manifestPlatform, token?: string) {
    const path = `/v1/launcher/manifest?platform=${encodeURIComponent(platform)}&channel=${encodeURIComponent(channel)}`;
    const response = await request(path, { headers: token ? { Authorization: `Bearer ${token}` } : {} }, contentTexts.manifestNetwork);
    if (response.status === 204) return null;
    if (!response.ok) {
      const error = await errorOfAnswer(response.clone());
      if (response.status === 404) {
        const body = await jsonBody(response);
        if (isObject(body) && body.code === "LAUNCHER_MANIFEST_NOT_FOUND") return null;
      }
      throw error;
    }
    let data: unknown;
    try {
      data = JSON.parse(await response.text());
    } catch {
      throw new HomeDataError(contentTexts.manifestInvalid, { retryable: false });
    }
    return checkLauncherManifest(data);
  }

  /**
   * The address an image element loads for `address`: the pages' own files as they are, "data:" only for
   * image types, and otherwise https without user, password or fragment; picture files get the client's
   * version in "v", raised when `renew` is set.
   */
  function getCatalogResourceUrl(address: string, renew = false): string {
    const invalid = () => new HomeDataError(contentTexts.imageAddress, { retryable: false });
    if (address.startsWith("/") && !address.startsWith("//") && !address.startsWith("/\\")) return address;
    if (/^data:/i.test(address)) {
      if (/^data:image\/(png|jpeg|jpg|webp|avif|gif|svg\+xml)[;,]/i.test(address)) return address;
      throw invalid();
    }
    let url: URL;
    try {
      url = new URL(address);
    } catch {
      throw invalid();
    }
    if (url.protocol !== "https:" || url.username || url.password || address.includes("#")) throw invalid();
    if (/\.(avif|gif|jpg|jpeg|png|webp)$/i.test(url.pathname)) {
      if (renew) imageVersion = Math.max(Date.now(), imageVersion + 1);
      url.searchParams.set("v", String(imageVersion));
    }
    return url.href;
  }

  const answerKey = (path: string) => `${userId}:${base}:${path}`;

  return {
    /** The cached answer of a platform path, if any (the same object until a new answer replaces it). */
    peekAnswer: (path: string): CachedAnswer | undefined => answerCache.get(answerKey(path)),
    /** Puts an answer into the cache for a platform path (from a stored copy), or removes it (null). */
    putAnswer: (path: string, entry: CachedAnswer | null): void => {
      if (entry) answerCache.set(answerKey(path), entry);
      else answerCache.delete(answerKey(path));
    },
    getCatalogGames,
    /** The first 20 of the catalog ranked by recommendation, ownership and the time spent in `launches`. */
    getRecommendedGames: async (launches: Parameters<typeof rankRecommendedGames>[1], force = false) =>
      rankRecommendedGames(await getCatalogGames(force), launches),
    getGameResources: async (gameId: string, force = false): Promise<Release> => {
      const release = checkRelease(await cachedGet(`/v1/games/${encodeURIComponent(gameId)}/resources`, force));
      rememberReleaseVersion(gameId, release.releaseId, release.applicationVersion);
      return release;
    },
    getGameContent: async (gameId: string, force = false): Promise<Content> =>
      checkContent(await cachedGet(`/v1/games/${encodeURIComponent(gameId)}/content`, force)),
    getCourseCategories: async (force = false): Promise<CategoryTree[]> =>
      checkCategories(await cachedGet("/v1/course-categories", force)),
    /** The announcements answer as sent; the announcements page checks it. */
    getAnnouncements: (force = false): Promise<unknown> => cachedGet("/v1/announcements", force),
    getProfile,
    updateProfile,
    getUserPreferences,
    saveUserPreferences,
    getProducts: async (force = false): Promise<Product[]> =>
      checkProducts(await cachedGet("/api/store/products?category=BuyGames", force)),
    getEntitlements: async (force = false): Promise<EntitlementEntry[]> =>
      checkEntitlements(await cachedGet("/api/me/entitlements", force)),
    getLauncherManifest,
    signedAddress,
    fetchResourceFile,
    getCatalogResourceUrl,
  };
}

/** The text to show for any failure of the pages. */
export function failureMessage(error: unknown): string {
  if (error instanceof HomeDataError || error instanceof AuthorityError) return error.message;
  if (typeof error === "string" && error !== "") return error;
  if (isObject(error) && typeof error.code === "string" && typeof error.message === "string" && error.message !== "") {
    return error.message;
  }
  return contentTexts.failureFallback;
}

const versionPattern = /^(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z.-]+))?$/;

/** Semantic-version precedence without build metadata: negative, 0 or positive. Throws on a malformed version. */
export function compareVersions(a: string, b: string): number {
  const left = versionPattern.exec(a);
  const right = versionPattern.exec(b);
  if (!left || !right) throw new HomeDataError(contentTexts.versionInvalid, { code: "VERSION_INVALID", retryable: false });
  for (let i = 1; i <= 3; i += 1) {
    const difference = Number(left[i]) - Number(right[i]);
    if (difference !== 0) return Math.sign(difference);
  }
  const [pa, pb] = [left[4], right[4]];
  if (pa === undefined || pb === undefined) return pa === pb ? 0 : pa === undefined ? 1 : -1;
  const ia = pa.split(".");
  const ib = pb.split(".");
  for (let i = 0; i < Math.max(ia.length, ib.length); i += 1) {
    const x = ia[i];
    const y = ib[i];
    if (x === undefined) return -1;
    if (y === undefined) return 1;
    const nx = /^\d+$/.test(x);
    const ny = /^\d+$/.test(y);
    if (nx && ny) {
      const difference = Number(x) - Number(y);
      if (difference !== 0) return Math.sign(difference);
    } else if (nx !== ny) {
      return nx ? -1 : 1;
    } else if (x !== y) {
      return x < y ? -1 : 1;
    }
  }
  return 0;
}

/**
 * Negative, 0 or positive as version `a` is older than, equal to or newer than `b` (a leading "v" or "V"
 * allowed); null when either is not a version.
 */
export function versionOrder(a: string, b: string): number | null {
  const plain = (version: string) => version.trim().replace(/^[vV]/, "");
  try {
    return compareVersions(plain(a), plain(b));
  } catch {
    return null;
  }
}
