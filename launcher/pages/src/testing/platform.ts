// The platform's answers for pages that need the resource state's view: a catalog of games the user holds
// a right to, each with a current release (or none), through the fetch stand-in.
import { json, stubFetch } from "./fakeFetch";

export interface PlatformGame {
  gameId: string;
  displayName?: string;
  /** The current release; without one the platform answers RELEASE_NOT_FOUND. */
  release?: { releaseId: string; version: string; installerSize?: number };
}

/** A release description with one installer resource. */
export function releaseAnswer(gameId: string, release: NonNullable<PlatformGame["release"]>) {
  return {
    gameId,
    releaseId: release.releaseId,
    release: {
      applicationVersion: release.version,
      releaseNotes: "",
      update: { required: false, allowLaunchWhileUpdateAvailable: true },
      resources: [{ resourceId: "installer", type: "installer", size: release.installerSize ?? 100, required: true }],
    },
  };
}

export function stubPlatform(games: PlatformGame[]) {
  return stubFetch((call) => {
    const path = new URL(call.url).pathname;
    if (path === "/v1/games") {
      return json(200, {
        games: games.map((game) => ({
          gameId: game.gameId,
          displayName: game.displayName ?? game.gameId,
          entitlement: { status: "allowed" },
          isRecommended: true,
        })),
      });
    }
    if (path === "/api/me/entitlements") return json(200, { entitlements: games.map((game) => ({ gameId: game.gameId, status: "allowed" })) });
    if (path === "/api/store/products") return json(200, []);
    const release = /^\/v1\/games\/([^/]+)\/resources$/.exec(path);
    const game = release ? games.find((g) => g.gameId === decodeURIComponent(release[1]!)) : undefined;
    if (game?.release) return json(200, releaseAnswer(game.gameId, game.release));
    return json(404, { detail: "无发行版本", code: "RELEASE_NOT_FOUND" });
  });
}
