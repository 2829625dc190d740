import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { storageKeys } from "../storage";
import { installFakeBridge, removeBridge } from "../testing/fakeBridge";
import { json, stubFetch, stubFetchSequence, text } from "../testing/fakeFetch";
import { contentTexts } from "../texts";
import { HomeDataError } from "./checks";
import { clearContentCaches, compareVersions, createContentClient, failureMessage } from "./contentClient";

const base = "http://127.0.0.1:5080";
let serial = 0;
let user = "";

beforeEach(() => {
  serial += 1;
  user = `user-${serial}`;
  window.localStorage.clear();
});

afterEach(() => {
  removeBridge();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function client() {
  return createContentClient({ accessToken: "token", userId: user, authorityBaseUrl: base });
}

async function failure(promise: Promise<unknown>): Promise<HomeDataError> {
  const error = await promise.then(
    () => undefined,
    (reason: unknown) => reason,
  );
  expect(error).toBeInstanceOf(HomeDataError);
  return error as HomeDataError;
}

const games = { games: [{ gameId: "g1", displayName: { "zh-CN": "物理", en: "Physics" }, entitlement: { status: "allowed" } }] };

describe("cached GET", () => {
  it("answers a second call from the cache and revalidates with force", async () => {
    const { calls } = stubFetchSequence(json(200, games, { ETag: '"v1"' }), json(304, null));
    const c = client();
    const first = await c.getCatalogGames();
    expect(first.map((g) => g.displayName)).toEqual(["物理"]);
    await c.getCatalogGames();
    expect(calls).toHaveLength(1);
    expect(await c.getCatalogGames(true)).toEqual(first);
    expect(calls).toHaveLength(2);
    expect(calls[1]!.headers["if-none-match"]).toBe('"v1"');
    expect(calls.every((call) => call.cache === "no-store" && call.headers.authorization === "Bearer token")).toBe(true);
  });

  it("signs the path with its query when a device id and the launcher are there", async () => {
    window.localStorage.setItem(storageKeys.installationId, "dev-1");
    const fake = installFakeBridge({ sign_device_proof: () => "signature" });
    const { calls } = stubFetch(() => json(200, { products: [] }));
    vi.useFakeTimers({ now: 1_700_000_000_500, toFake: ["Date"] });
    await client().getProducts();
    expect(fake.calls).toEqual([["sign_device_proof", { payload: "request\ndev-1\nGET\n/api/store/products?category=BuyGames\n1700000000" }]]);
    expect(calls[0]!.headers).toMatchObject({ "x-device-timestamp": "1700000000", "x-device-signature": "signature" });
  });

  it("sends the request unsigned when the proof cannot be made", async () => {
    window.localStorage.setItem(storageKeys.installationId, "dev-1");
    installFakeBridge({ sign_device_proof: () => Promise.reject("无法生成设备签名。") });
    const { calls } = stubFetch(() => json(200, { entitlements: [] }));
    await client().getEntitlements();
    expect(calls[0]!.headers["x-device-signature"]).toBeUndefined();
  });

  it.each([
    ["a detail with a code", json(401, { detail: "已在别处登录", code: "SESSION_INVALID" }), "已在别处登录", "SESSION_INVALID", false],
    ["a code without a detail", json(401, { code: "SESSION_INVALID" }), contentTexts.status401, "HTTP_401", false],
    ["a retryable detail", json(409, { detail: "忙", retryable: true }), "忙", "HTTP_409", true],
    ["403 as text", text(403, "no"), contentTexts.status403, "HTTP_403", false],
    ["500", text(500), contentTexts.status5xx, "HTTP_500", true],
    ["404", text(404), contentTexts.statusOther, "HTTP_404", false],
    ["no answer", "network" as const, contentTexts.network, "CONTENT_ERROR", true],
    ["a body that is no JSON", text(200, "<html>", "application/json"), contentTexts.invalidJson, "CONTENT_ERROR", true],
  ])("a failure with %s", async (_, answer, message, code, retryable) => {
    stubFetchSequence(answer);
    const error = await failure(client().getProfile());
    expect({ message: error.message, code: error.code, retryable: error.retryable }).toEqual({ message, code, retryable });
  });

  it("gives up after 30 s", async () => {
    vi.useFakeTimers();
    stubFetch(() => "hang");
    const pending = failure(client().getEntitlements());
    await vi.advanceTimersByTimeAsync(30_000);
    expect((await pending).message).toBe(contentTexts.network);
  });

  it("clears only the caches of the named user", async () => {
    const { calls } = stubFetch(() => json(200, { entitlements: [] }));
    const mine = client();
    const other = createContentClient({ accessToken: "t", userId: `${user}x`, authorityBaseUrl: base });
    await mine.getEntitlements();
    await other.getEntitlements();
    clearContentCaches(user);
    await mine.getEntitlements();
    await other.getEntitlements();
    expect(calls).toHaveLength(3);
  });
});

describe("catalog", () => {
  it("falls back to the legacy catalog on 503 without a JSON body, not on 500", async () => {
    const { calls } = stubFetch((call) => {
      if (call.url.endsWith("/v1/games")) return text(503);
      if (call.url.endsWith("/v1/fss/sign")) return json(200, { signedUrl: "https://assets.example/legacy.json?sig=1" });
      return json(200, { GameProfiles: [{ GameName: "Old", IsRecommended: true }, { GameName: "" }] });
    });
    const legacy = await client().getCatalogGames();
    expect(legacy).toEqual([
      expect.objectContaining({ gameId: "Old", displayName: "Old", isRecommended: true, entitlement: { status: "allowed" } }),
    ]);
    expect(JSON.parse(calls[1]!.body!)).toEqual({
      resourcePath: "/resource/Fennravel/LauncherProfileSample.json",
      purpose: "resource-download",
      ttlSeconds: 30,
    });
    expect(calls[2]!.headers.authorization).toBeUndefined();

    stubFetchSequence(text(500));
    expect((await failure(client().getCatalogGames(true))).code).toBe("HTTP_500");
  });

  it("keeps usable games and skips hidden and nameless ones", async () => {
    stubFetchSequence(
      json(200, [
        { gameId: "a", names: { English: "A" }, recommended: true, screenshots: ["s1", "", 3], coverUrl: 7 },
        { gameId: "b", displayName: "B", entitlement: { status: "hidden" } },
        { gameId: "c" },
        { displayName: "no id" },
      ]),
    );
    const [only, ...rest] = await client().getCatalogGames();
    expect(rest).toEqual([]);
    expect(only).toMatchObject({ gameId: "a", displayName: "A", isRecommended: true, imageUrls: ["s1"] });
    expect(only).not.toHaveProperty("coverUrl");
  });
});

describe("answer checks", () => {
  const release = (resources: unknown[], extra: Record<string, unknown> = {}) => ({
    gameId: "g",
    releaseId: "r",
    release: {
      applicationVersion: "1.0.0",
      releaseNotes: "",
      update: { required: false, allowLaunchWhileUpdateAvailable: true },
      resources,
      ...extra,
    },
  });
  const installer = { resourceId: "installer", type: "installer", size: 10, required: true };

  it.each([
    ["two resources sharing an id", release([installer, installer]), contentTexts.releaseResources],
    ["a poster of type image", release([{ ...installer }, { resourceId: "v", type: "video", size: 1, required: false, posterResourceId: "p" }, { resourceId: "p", type: "image", size: 1, required: false }]), contentTexts.releasePosters],
    ["one poster for two videos", release([{ resourceId: "v1", type: "video", size: 1, required: false, posterResourceId: "p" }, { resourceId: "v2", type: "video", size: 1, required: false, posterResourceId: "p" }, { resourceId: "p", type: "video-poster", size: 1, required: false }]), contentTexts.releasePosters],
    ["an untitled video of schema 2", release([{ resourceId: "v", type: "video", size: 1, required: false }], { schemaVersion: 2 }), contentTexts.releaseMaterials],
    ["a title with a control character", release([{ ...installer, title: "a\u0007" }]), contentTexts.releaseMaterials],
    ["a file list without size", release([installer], { installedFiles: { resourceId: "f" } }), contentTexts.releaseFileList],
    ["patches that are no list", release([installer], { patches: {} }), contentTexts.releasePatches],
    ["no update block", { gameId: "g", releaseId: "r", release: { applicationVersion: "1", releaseNotes: "", resources: [] } }, contentTexts.releaseUnrecognised],
  ])("refuses a release with %s", async (_, answer, message) => {
    stubFetchSequence(json(200, answer));
    const error = await failure(client().getGameResources("g"));
    expect([error.message, error.retryable]).toEqual([message, false]);
  });

  it("percent-encodes the game id and keeps a valid release's view", async () => {
    const { calls } = stubFetchSequence(
      json(200, release([{ ...installer, title: "  安装包 ", version: "1.0.0", extra: 1 }], { schemaVersion: 2 })),
    );
    const checked = await client().getGameResources("a b/c");
    expect(calls[0]!.url).toBe(`${base}/v1/games/a%20b%2Fc/resources`);
    expect(checked.resources).toEqual([{ resourceId: "installer", type: "installer", size: 10, required: true, title: "安装包", version: "1.0.0" }]);
    expect(checked.schemaVersion).toBe(2);
  });

  it("refuses content assets that break the rules", async () => {
    const asset = { assetId: "a", type: "video", sortOrder: 0, size: 1, sha256: "a".repeat(64), mimeType: "video/mp4" };
    const content = (assets: unknown[]) => ({
      gameId: "g", contentId: "c", status: "published", manifest: {}, assets, importedAt: "x", updatedAt: "y", isActive: true,
    });
    for (const [assets, message] of [
      [[{ ...asset, sha256: "A".repeat(64) }], contentTexts.contentAssets],
      [[{ ...asset, sortOrder: -1 }], contentTexts.contentAssets],
      [[{ ...asset, title: "  " }], contentTexts.contentAssetTitle],
      [[{ ...asset, type: "manual", posterAssetId: "p" }], contentTexts.contentPosters],
    ] as const) {
      stubFetchSequence(json(200, content([...assets])));
      expect((await failure(client().getGameContent("g", true))).message).toBe(message);
    }
  });
});

describe("signed addresses", () => {
  it("reuses an address for 25 seconds", async () => {
    vi.useFakeTimers({ now: 1_000_000, toFake: ["Date"] });
    let issued = 0;
    const { calls } = stubFetch(() => json(200, { signedUrl: `https://assets.example/f?n=${++issued}` }));
    const c = client();
    expect(await c.signedAddress("/x")).toBe("https://assets.example/f?n=1");
    vi.setSystemTime(1_000_000 + 24_000);
    expect(await c.signedAddress("/x")).toBe("https://assets.example/f?n=1");
    vi.setSystemTime(1_000_000 + 26_000);
    expect(await c.signedAddress("/x")).toBe("https://assets.example/f?n=2");
    expect(calls).toHaveLength(2);
  });

  it("refuses an answer without a signedUrl text", async () => {
    stubFetchSequence(json(200, { signedUrl: 5 }));
    const error = await failure(client().signedAddress("/x"));
    expect([error.message, error.retryable]).toEqual([contentTexts.signedUrlInvalid, true]);
  });
});

describe("preferences", () => {
  it("keeps a save locally while the platform is away and reads it back only on 404 or 501", async () => {
    stubFetchSequence("network");
    const c = client();
    await expect(c.saveUserPreferences({ theme: "dark" })).resolves.toEqual({
      preferences: { theme: "dark" },
      accepted: false,
      failure: contentTexts.network,
    });
    stubFetchSequence(text(404));
    await expect(c.getUserPreferences(true)).resolves.toEqual({ theme: "dark" });
    stubFetchSequence(text(500));
    expect((await failure(c.getUserPreferences(true))).code).toBe("HTTP_500");
  });

  it("says whether the platform took a save, and keeps the local copy either way", async () => {
    const c = client();
    stubFetchSequence(json(403, { detail: "偏好服务拒绝", code: "FORBIDDEN" }));
    await expect(c.saveUserPreferences({ theme: "light" })).resolves.toMatchObject({ accepted: false, failure: "偏好服务拒绝" });
    expect(JSON.parse(window.localStorage.getItem(`orvalesk.user-preferences.${user}`) ?? "null")).toEqual({ theme: "light" });
    stubFetchSequence(json(200, { theme: "light", version: 1 }));
    await expect(c.saveUserPreferences({ theme: "light" })).resolves.toEqual({
      preferences: { theme: "light", version: 1 },
      accepted: true,
      failure: null,
    });
  });
});

describe("image addresses", () => {
  it.each([
    "http://assets.example/a.png",
    "//evil.example/a.png",
    "data:text/html,<script>1</script>",
    "https://assets.example/a.png#frag",
    "https://user:pw@assets.example/a.png",
    "javascript:alert(1)",
  ])("refuses %s", (address) => {
    expect(() => client().getCatalogResourceUrl(address)).toThrow(contentTexts.imageAddress);
  });

  it("keeps the pages' own files and image data, and versions pictures", () => {
    vi.useFakeTimers({ now: 5_000, toFake: ["Date"] });
    const c = client();
    expect(c.getCatalogResourceUrl("/brand-logo.png")).toBe("/brand-logo.png");
    expect(c.getCatalogResourceUrl("data:image/svg+xml;base64,AA")).toBe("data:image/svg+xml;base64,AA");
    expect(c.getCatalogResourceUrl("https://assets.example/a.PNG?x=1")).toBe("https://assets.example/a.PNG?x=1&v=5000");
    expect(c.getCatalogResourceUrl("https://assets.example/a.png", true)).toBe("https://assets.example/a.png?v=5001");
    expect(c.getCatalogResourceUrl("https://assets.example/doc.pdf")).toBe("https://assets.example/doc.pdf");
  });
});

describe("shared helpers", () => {
  it.each([
    ["1.2.3", "1.2.3-beta.2", 1],
    ["1.2.3-beta.2", "1.2.3-beta.1", 1],
    ["1.2.3-1", "1.2.3-alpha", -1],
    ["1.2.3-alpha", "1.2.3-alpha.1", -1],
    ["1.10.0", "1.9.9", 1],
    ["2.0.0", "2.0.0", 0],
  ])("%s against %s", (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });

  it("refuses a version that is not major.minor.patch", () => {
    expect(() => compareVersions("1.2", "1.2.3")).toThrow("Launcher 版本号无效。");
  });

  it.each([
    [new HomeDataError("坏了"), "坏了"],
    ["文本", "文本"],
    [{ code: "INVALID_ID", message: "标识无效。" }, "标识无效。"],
    [{ message: "no code" }, contentTexts.failureFallback],
    [new Error("internal"), contentTexts.failureFallback],
  ])("message of %j", (error, message) => {
    expect(failureMessage(error)).toBe(message);
  });
});
