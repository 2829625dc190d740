import { describe, expect, it } from "vitest";

import type { LocalResourceSnapshot } from "../commands";
import type { DownloadTaskView } from "../events";
import type { CatalogGame } from "../platform/checks";
import { deriveView, rankRecommendedGames, type ResourceRecord, rightInForce, statusChip, taskIdOf } from "./resourceState";

const now = Date.parse("2026-03-01T08:00:00Z");

function task(patch: Partial<DownloadTaskView>): DownloadTaskView {
  return {
    taskId: "t",
    gameId: "g",
    releaseId: "rel-2",
    resourceId: "installer",
    state: "queued",
    totalBytes: 10,
    downloadedBytes: 0,
    scope: "release",
    ownerId: "rel-2",
    ...patch,
  };
}

function local(patch: Partial<LocalResourceSnapshot>): LocalResourceSnapshot {
  return { downloads: [], installations: [], launches: [], runningGameIds: [], ...patch };
}

const installed = { gameId: "g", releaseId: "rel-1", installedVersion: "1.0.0", verifiedAt: 1, rollbackAvailable: true };
const entitled: ResourceRecord = { gameId: "g", entitled: true, activeReleaseId: "rel-2", activeVersion: "2.0.0" };

describe("status of an application", () => {
  it.each([
    ["installed, another current version", entitled, local({ installations: [installed] }), "update-available", false, true],
    ["installed, no right", { ...entitled, entitled: false }, local({ installations: [installed] }), "installed", false, false],
    ["running with an update", entitled, local({ installations: [installed], runningGameIds: ["g"] }), "running", false, false],
    ["a paused installer", entitled, local({ downloads: [task({ state: "paused" })] }), "downloading", false, false],
    ["a completed installer-2", entitled, local({ downloads: [task({ state: "completed", resourceId: "installer-2" })] }), "downloaded", false, false],
    ["a completed manual", entitled, local({ downloads: [task({ state: "completed", resourceId: "manual" })] }), "available", true, false],
    ["a completed video of the content", entitled, local({ downloads: [task({ state: "completed", scope: "content", resourceId: "installer" })] }), "available", true, false],
    ["a completed installer of an older release", entitled, local({ downloads: [task({ state: "completed", releaseId: "rel-1" })] }), "available", true, false],
    ["a running download of an older release", entitled, local({ downloads: [task({ state: "downloading", releaseId: "rel-1" })] }), "available", true, false],
    ["a completed installer, current release unknown", { gameId: "g", entitled: true }, local({ downloads: [task({ state: "completed", releaseId: "rel-1" })] }), "downloaded", false, false],
    ["no release", { gameId: "g", entitled: true }, local({}), "available", false, false],
  ] as Array<[string, ResourceRecord, LocalResourceSnapshot, string, boolean, boolean]>)(
    "%s",
    (_, record, snapshot, status, canDownload, canUpdate) => {
      const view = deriveView(record, snapshot);
      expect({ status: view.status, canDownload: view.canDownload, canUpdate: view.canUpdate }).toEqual({ status, canDownload, canUpdate });
    },
  );

  it("names the task the status rests on and the installation's facts", () => {
    const paused = task({ taskId: "p", state: "paused" });
    const view = deriveView(entitled, local({ downloads: [task({ taskId: "c", state: "completed" }), paused] }));
    expect(view.download).toBe(paused);
    // A paused patch beside a download that moves: the application is downloading, not paused.
    const moving = task({ taskId: "m", state: "downloading", resourceId: "files-1" });
    expect(deriveView(entitled, local({ downloads: [paused, moving] })).download).toBe(moving);
    expect(deriveView(entitled, local({ installations: [installed] }))).toMatchObject({ installedVersion: "1.0.0", rollbackAvailable: true });
  });
});

describe("rights", () => {
  it.each([
    [{ status: "allowed" }, true],
    [{ status: "allowed", expiresAt: "2026-03-01T07:59:59Z" }, false],
    [{ status: "allowed", expiresAt: "2026-03-02T00:00:00Z" }, true],
    [{ status: "hidden" }, false],
    [undefined, false],
  ])("%j in force: %s", (right, inForce) => {
    expect(rightInForce(right, now)).toBe(inForce);
  });

  it.each([
    [{ entitlement: { status: "allowed", expiresAt: "2025-01-01T00:00:00Z" } }, entitled, "未开通"],
    [{ entitlement: { status: "allowed" }, deliveryType: "web_course" }, undefined, "在线实训"],
    [{ entitlement: { status: "allowed" } }, { gameId: "g", entitled: true }, "暂无版本"],
    [{ entitlement: { status: "allowed" } }, entitled, "可下载"],
  ] as Array<[Pick<CatalogGame, "entitlement" | "deliveryType">, ResourceRecord | undefined, string]>)("chip %#", (game, record, label) => {
    expect(statusChip(game, record && deriveView(record, local({})), now).label).toBe(label);
  });

  it.each([
    ["paused", "已暂停"],
    ["queued", "下载中"],
  ] as Array<[DownloadTaskView["state"], string]>)("the chip of a %s download reads %s", (state, label) => {
    const view = deriveView(entitled, local({ downloads: [task({ state })] }));
    expect(statusChip({ entitlement: { status: "allowed" } }, view, now).label).toBe(label);
  });
});

describe("task ids", () => {
  it("follow the launcher's rule, so another user's task is told apart", async () => {
    const view = task({ gameId: "game-1", scope: "release", ownerId: "rel-1", resourceId: "installer" });
    // SHA-256 of "user-1", "game-1", "release", "rel-1", "installer" joined by NUL bytes.
    const expected = "d50bb73fde868e47768eec49eefb63e9e79c1fb3177bfc54208b91434bac453a";
    expect(await taskIdOf("user-1", view)).toBe(expected);
    expect(await taskIdOf("user-2", view)).not.toBe(expected);
  });
});

describe("recommended games", () => {
  const game = (gameId: string, patch: Partial<CatalogGame> = {}): CatalogGame => ({
    gameId,
    displayName: gameId,
    summary: "",
    imageUrls: [],
    isRecommended: false,
    ...patch,
  });

  it("puts a recommended game never launched before one launched for hours, drops hidden ones and stops at 20", () => {
    const games = [
      game("played", { entitlement: { status: "allowed" } }),
      game("hidden", { isRecommended: true, entitlement: { status: "hidden" } }),
      game("fresh", { isRecommended: true }),
      ...Array.from({ length: 30 }, (_, i) => game(`other-${String(i).padStart(2, "0")}`)),
    ];
    const ranked = rankRecommendedGames(games, [
      { gameId: "played", startedAt: 0, exitedAt: 7200 },
      { gameId: "other-29", duration: 60 },
    ]);
    expect(ranked).toHaveLength(20);
    expect(ranked.slice(0, 4).map((g) => g.gameId)).toEqual(["fresh", "played", "other-29", "other-00"]);
    expect(ranked.some((g) => g.gameId === "hidden")).toBe(false);
  });
});
