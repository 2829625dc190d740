// The shape checks of the platform's answers: what a page may rely on once an answer has passed them.
import { contentTexts } from "../texts";
import { isObject } from "./http";

export class HomeDataError extends Error {
  readonly code: string;
  readonly retryable: boolean;

  constructor(message: string, { code = "CONTENT_ERROR", retryable = true }: { code?: string; retryable?: boolean } = {}) {
    super(message);
    this.name = "HomeDataError";
    this.code = code;
    this.retryable = retryable;
  }
}

function refused(message: string, retryable = false): HomeDataError {
  return new HomeDataError(message, { retryable });
}

const text = (value: unknown): value is string => typeof value === "string";
const nonEmptyText = (value: unknown): value is string => typeof value === "string" && value !== "";
const finiteNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

/** A text as it is; of an object the first Chinese or English text, else its first text, else "". */
export function localised(value: unknown): string {
  if (text(value)) return value;
  if (!isObject(value)) return "";
  for (const key of ["Chinese", "zh-CN", "zhCn", "zh", "English", "en"]) {
    if (text(value[key])) return value[key];
  }
  return Object.values(value).find(text) ?? "";
}

export interface Entitlement {
  status: string;
  expiresAt?: string;
  [field: string]: unknown;
}

export interface CatalogGame {
  gameId: string;
  displayName: string;
  summary: string;
  iconUrl?: string;
  coverUrl?: string;
  descriptionUrl?: string;
  imageUrls: string[];
  isRecommended: boolean;
  deliveryType?: string;
  targetUrl?: string;
  entitlement?: Entitlement;
  [field: string]: unknown;
}

function toGame(raw: unknown): CatalogGame | null {
  if (!isObject(raw) || !text(raw.gameId)) return null;
  const nameSource = ["displayName", "names", "gameName", "name"].find((key) => raw[key] !== undefined && raw[key] !== null);
  const displayName = nameSource ? localised(raw[nameSource]) : "";
  if (displayName === "") return null;
  if (isObject(raw.entitlement) && raw.entitlement.status === "hidden") return null;
  const images = Array.isArray(raw.imageUrls) ? raw.imageUrls : Array.isArray(raw.screenshots) ? raw.screenshots : [];
  const game: CatalogGame = {
    ...raw,
    gameId: raw.gameId,
    displayName,
    summary: localised(raw.summary),
    imageUrls: images.filter(nonEmptyText),
    isRecommended: raw.isRecommended === true || raw.recommended === true,
  };
  for (const key of ["iconUrl", "coverUrl", "descriptionUrl"] as const) {
    if (!text(raw[key])) delete game[key];
  }
  return game;
}

export function checkGames(data: unknown): CatalogGame[] {
  const list = Array.isArray(data)
    ? data
    : isObject(data) && Array.isArray(data.games)
      ? data.games
      : isObject(data) && Array.isArray(data.items)
        ? data.items
        : null;
  if (!list) throw refused(contentTexts.gamesUnrecognised, true);
  return list.map(toGame).filter((game): game is CatalogGame => game !== null);
}

/** The legacy catalog file: an array or {GameProfiles}, each profile with a non-empty GameName. */
export function checkLegacyGames(data: unknown): CatalogGame[] {
  const list = Array.isArray(data) ? data : isObject(data) && Array.isArray(data.GameProfiles) ? data.GameProfiles : null;
  if (!list) throw refused(contentTexts.legacyUnrecognised, true);
  const games: CatalogGame[] = [];
  for (const profile of list) {
    if (!isObject(profile) || !nonEmptyText(profile.GameName)) continue;
    const game: CatalogGame = {
      gameId: profile.GameName,
      gameName: profile.GameName,
      displayName: nonEmptyText(profile.DisplayName) ? profile.DisplayName : profile.GameName,
      summary: "",
      imageUrls: [],
      isRecommended: profile.IsRecommended === true,
      entitlement: { status: "allowed" },
    };
    if (text(profile.CoverUrl)) game.coverUrl = profile.CoverUrl;
    games.push(game);
  }
  return games;
}

export interface FileRef {
  resourceId: string;
  size: number;
}

export interface ReleaseResource {
  resourceId: string;
  type: string;
  title?: string;
  posterResourceId?: string;
  version?: string;
  size: number;
  required: boolean;
  scope?: "content";
  contentId?: string;
}

export interface Patch {
  resourceId: string;
  fromVersion: string;
  toVersion: string;
  size: number;
  baseFiles?: FileRef;
  [field: string]: unknown;
}

export interface Release {
  gameId: string;
  releaseId: string;
  schemaVersion?: number;
  applicationVersion: string;
  releaseNotes: string;
  update: { required: boolean; allowLaunchWhileUpdateAvailable: boolean };
  resources: ReleaseResource[];
  installedFiles?: FileRef;
  patches: Patch[];
}

function fileRef(value: unknown, message: string): FileRef {
  if (!isObject(value) || !text(value.resourceId) || !finiteNumber(value.size) || value.size <= 0) throw refused(message);
  return { resourceId: value.resourceId, size: value.size };
}

// U+0000 to U+001F and U+007F.
const controlCharacter = /[\u0000-\u001f\u007f]/;

export function checkRelease(data: unknown): Release {
  const release = isObject(data) ? data.release : undefined;
  const update = isObject(release) ? release.update : undefined;
  if (
    !isObject(data) || !text(data.gameId) || !text(data.releaseId) || !isObject(release) ||
    !text(release.applicationVersion) || !text(release.releaseNotes) || !isObject(update) ||
    typeof update.required !== "boolean" || typeof update.allowLaunchWhileUpdateAvailable !== "boolean" ||
    !Array.isArray(release.resources)
  ) {
    throw refused(contentTexts.releaseUnrecognised);
  }
  const schemaVersion = finiteNumber(release.schemaVersion) ? release.schemaVersion : undefined;
  const installedFiles =
    release.installedFiles === undefined ? undefined : fileRef(release.installedFiles, contentTexts.releaseFileList);
  let patches: Patch[] = [];
  if (release.patches !== undefined) {
    if (!Array.isArray(release.patches)) throw refused(contentTexts.releasePatches);
    patches = release.patches.map((patch) => {
      if (
        !isObject(patch) || !text(patch.resourceId) || !text(patch.fromVersion) || !text(patch.toVersion) ||
        !finiteNumber(patch.size)
      ) {
        throw refused(contentTexts.releasePatches);
      }
      const checked: Patch = { ...patch, resourceId: patch.resourceId, fromVersion: patch.fromVersion, toVersion: patch.toVersion, size: patch.size };
      if (patch.baseFiles !== undefined) checked.baseFiles = fileRef(patch.baseFiles, contentTexts.releasePatchBaseline);
      return checked;
    });
  }
  const seen = new Set<string>();
  const resources = release.resources.map((raw): ReleaseResource => {
    if (
      !isObject(raw) || !nonEmptyText(raw.resourceId) || seen.has(raw.resourceId) || !text(raw.type) ||
      !finiteNumber(raw.size) || typeof raw.required !== "boolean"
    ) {
      throw refused(contentTexts.releaseResources);
    }
    seen.add(raw.resourceId);
    const view: ReleaseResource = { resourceId: raw.resourceId, type: raw.type, size: raw.size, required: raw.required };
    if (raw.title !== undefined) {
      const title = text(raw.title) ? raw.title.trim() : "";
      if (title.length < 1 || title.length > 128 || controlCharacter.test(title)) throw refused(contentTexts.releaseMaterials);
      view.title = title;
    }
    if (schemaVersion === 2 && (raw.type === "video" || raw.type === "manual") && view.title === undefined) {
      throw refused(contentTexts.releaseMaterials);
    }
    if (raw.posterResourceId !== undefined) {
      if (raw.type !== "video" || !nonEmptyText(raw.posterResourceId)) throw refused(contentTexts.releaseMaterials);
      view.posterResourceId = raw.posterResourceId;
    }
    if (text(raw.version)) view.version = raw.version;
    return view;
  });
  checkPosters(resources.map((r) => [r.type, r.resourceId, r.posterResourceId]), "video-poster", contentTexts.releasePosters);
  const checked: Release = {
    gameId: data.gameId,
    releaseId: data.releaseId,
    applicationVersion: release.applicationVersion,
    releaseNotes: release.releaseNotes,
    update: { required: update.required, allowLaunchWhileUpdateAvailable: update.allowLaunchWhileUpdateAvailable },
    resources,
    patches,
  };
  if (schemaVersion !== undefined) checked.schemaVersion = schemaVersion;
  if (installedFiles) checked.installedFiles = installedFiles;
  return checked;
}

// Every poster named by a video is an item of type `posterType`, and none serves two videos.
function checkPosters(items: Array<[string, string, string | undefined]>, posterType: string, message: string): void {
  const types = new Map(items.map(([type, id]) => [id, type]));
  const used = new Set<string>();
  for (const [, , poster] of items) {
    if (poster === undefined) continue;
    if (types.get(poster) !== posterType || used.has(poster)) throw refused(message);
    used.add(poster);
  }
}

export interface ContentAsset {
  assetId: string;
  type: string;
  sortOrder: number;
  size: number;
  sha256: string;
  mimeType: string;
  title?: string;
  posterAssetId?: string;
  [field: string]: unknown;
}

export interface Content {
  gameId: string;
  contentId: string;
  status: "draft" | "published" | "withdrawn";
  manifest: Record<string, unknown>;
  assets: ContentAsset[];
  importedAt: string;
  updatedAt: string;
  isActive: boolean;
  publishedAt?: string;
}

const assetTypes = new Set(["icon", "cover", "image", "manual", "video", "video-poster"]);
const safeInteger = (value: unknown): value is number => typeof value === "number" && Number.isSafeInteger(value);

export function checkContent(data: unknown): Content {
  if (
    !isObject(data) || !text(data.gameId) || !text(data.contentId) ||
    !["draft", "published", "withdrawn"].includes(data.status as string) || !isObject(data.manifest) ||
    !Array.isArray(data.assets) || !text(data.importedAt) || !text(data.updatedAt) || typeof data.isActive !== "boolean"
  ) {
    throw refused(contentTexts.contentUnrecognised);
  }
  const seen = new Set<string>();
  const assets = data.assets.map((raw): ContentAsset => {
    if (
      !isObject(raw) || !nonEmptyText(raw.assetId) || seen.has(raw.assetId) || !assetTypes.has(raw.type as string) ||
      !safeInteger(raw.sortOrder) || raw.sortOrder < 0 || !safeInteger(raw.size) || raw.size <= 0 ||
      !text(raw.sha256) || !/^[0-9a-f]{64}$/.test(raw.sha256) || !nonEmptyText(raw.mimeType)
    ) {
      throw refused(contentTexts.contentAssets);
    }
    seen.add(raw.assetId);
    const asset = { ...raw } as ContentAsset;
    if (raw.title !== undefined && (!text(raw.title) || raw.title.trim() === "")) throw refused(contentTexts.contentAssetTitle);
    if (raw.posterAssetId !== undefined && (raw.type !== "video" || !nonEmptyText(raw.posterAssetId))) {
      throw refused(contentTexts.contentPosters);
    }
    return asset;
  });
  checkPosters(assets.map((a) => [a.type, a.assetId, a.posterAssetId]), "video-poster", contentTexts.contentPosters);
  const content: Content = {
    gameId: data.gameId,
    contentId: data.contentId,
    status: data.status as Content["status"],
    manifest: data.manifest,
    assets,
    importedAt: data.importedAt,
    updatedAt: data.updatedAt,
    isActive: data.isActive,
  };
  if (text(data.publishedAt)) content.publishedAt = data.publishedAt;
  return content;
}

/** Content shown with the same view as a release (the materials pages). */
export function contentAsRelease(content: Content): Release {
  const description = content.manifest.description;
  return {
    gameId: content.gameId,
    releaseId: content.contentId,
    applicationVersion: "",
    releaseNotes: text(description) ? description : "",
    update: { required: false, allowLaunchWhileUpdateAvailable: true },
    resources: content.assets.map((asset) => {
      const resource: ReleaseResource = {
        resourceId: asset.assetId,
        type: asset.type,
        size: asset.size,
        required: false,
        scope: "content",
        contentId: content.contentId,
      };
      if (asset.title !== undefined) resource.title = asset.title;
      if (asset.posterAssetId !== undefined) resource.posterResourceId = asset.posterAssetId;
      return resource;
    }),
    patches: [],
  };
}

export interface CategoryTree {
  schoolTypeName: string;
  majors: Array<{ majorName: string; courses: string[] }>;
}

export function checkCategories(data: unknown): CategoryTree[] {
  const list = Array.isArray(data) ? data : isObject(data) && Array.isArray(data.schoolTypes) ? data.schoolTypes : null;
  if (!list) throw refused(contentTexts.categoriesUnrecognised, true);
  return list
    .filter((entry): entry is Record<string, unknown> => isObject(entry) && text(entry.schoolTypeName) && Array.isArray(entry.majors))
    .map((entry) => ({
      schoolTypeName: entry.schoolTypeName as string,
      majors: (entry.majors as unknown[])
        .filter((major): major is Record<string, unknown> => isObject(major) && text(major.majorName) && Array.isArray(major.courses))
        .map((major) => ({
          majorName: major.majorName as string,
          courses: (major.courses as unknown[])
            .map((course) => (isObject(course) ? course.courseName : undefined))
            .filter(text),
        })),
    }));
}

export interface Product {
  productId: string;
  gameId: string;
  status: "available" | "unavailable";
  [field: string]: unknown;
}

export function checkProducts(data: unknown): Product[] {
  if (!isObject(data) || !Array.isArray(data.products)) throw refused(contentTexts.productsUnrecognised);
  return data.products.filter(
    (p): p is Product => isObject(p) && text(p.productId) && text(p.gameId) && (p.status === "available" || p.status === "unavailable"),
  );
}

export interface EntitlementEntry extends Entitlement {
  gameId: string;
}

export function checkEntitlements(data: unknown): EntitlementEntry[] {
  if (!isObject(data) || !Array.isArray(data.entitlements)) throw refused(contentTexts.entitlementsUnrecognised);
  return data.entitlements.filter((e): e is EntitlementEntry => isObject(e) && text(e.gameId));
}

export function checkLauncherManifest(data: unknown): Record<string, unknown> {
  const ok =
    isObject(data) && data.schemaVersion === 1 && data.canonicalization === "launcher-manifest-v1" &&
    data.signatureAlgorithm === "rsa-sha256-pkcs1" &&
    ["version", "channel", "platform", "notes", "artifactPath", "minimumVersion", "signedPayload", "signature"].every(
      (key) => text(data[key]),
    ) &&
    typeof data.mandatory === "boolean" && safeInteger(data.size) && data.size > 0 &&
    text(data.sha256) && /^[0-9a-f]{64}$/.test(data.sha256) &&
    text(data.publishedAt) && Number.isFinite(Date.parse(data.publishedAt));
  if (!ok) throw refused(contentTexts.manifestInvalid);
  return data;
}
