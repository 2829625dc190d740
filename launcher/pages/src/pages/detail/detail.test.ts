import { afterEach, describe, expect, it } from "vitest";

import type { DownloadTaskView } from "../../events";
import type { Actor } from "../../flows/actor";
import { downloadsStore, loadSnapshot, resetLauncherStateForTests } from "../../state/launcherState";
import { installFakeBridge, removeBridge } from "../../testing/fakeBridge";
import { fetchMaterial, materialWord, TokenError, type MaterialList } from "./materials";
import { byBand, meanScore, queryOf, summaryChips, type OperationRecord } from "./records";

const actor: Actor = { userId: "u1", accountName: "a", displayName: "d", accessToken: "t", deviceId: "dev", authorityBaseUrl: "http://127.0.0.1:5080" };
const list: MaterialList = {
  releaseId: "c1",
  scope: "content",
  resources: [{ resourceId: "video-1", type: "video", size: 10, required: false, scope: "content", contentId: "c1" }],
};
const video = list.resources[0]!;
const task = (state: DownloadTaskView["state"]): DownloadTaskView => ({
  taskId: "t1",
  gameId: "g1",
  releaseId: "c1",
  resourceId: "video-1",
  state,
  totalBytes: 10,
  downloadedBytes: 5,
  scope: "content",
  ownerId: "c1",
});

afterEach(() => {
  removeBridge();
  resetLauncherStateForTests();
});

describe("bringing a material into the cache", () => {
  const answers = {
    start_content_download: () => task("queued"),
    retry_download: () => task("queued"),
    resume_download: () => task("queued"),
    delete_downloaded_package: () => null,
    get_cached_resource_token: () => "a".repeat(64),
  };

  it.each([
    ["failed", "retry_download"],
    ["cancelled", "resume_download"],
    ["paused", "resume_download"],
    [undefined, "start_content_download"],
  ] as const)("a %s task is taken on with %s", async (state, command) => {
    const bridge = installFakeBridge(answers);
    expect(await fetchMaterial(actor, "g1", list, video, state ? task(state) : undefined, false)).toBeNull();
    expect(bridge.calls.map(([name]) => name)).toEqual([command]);
    if (!state) expect(bridge.calls[0]![1]).toMatchObject({ gameId: "g1", contentId: "c1", assetId: "video-1" });
  });

  it("leaves a queued task alone and answers a completed one's token", async () => {
    const bridge = installFakeBridge(answers);
    expect(await fetchMaterial(actor, "g1", list, video, task("queued"), false)).toBeNull();
    expect(await fetchMaterial(actor, "g1", list, video, task("completed"), false)).toBe("a".repeat(64));
    expect(bridge.calls.map(([name]) => name)).toEqual(["get_cached_resource_token"]);
    expect(bridge.calls[0]![1]).toEqual({ userId: "u1", gameId: "g1", releaseId: "c1", resourceId: "video-1", scope: "content" });
  });

  it("a forced fetch deletes the task and downloads the material again", async () => {
    loadSnapshot({ downloads: [task("completed")], installations: [], launches: [], runningGameIds: [] });
    const bridge = installFakeBridge(answers);
    expect(await fetchMaterial(actor, "g1", list, video, task("completed"), true)).toBeNull();
    expect(bridge.calls.map(([name]) => name)).toEqual(["delete_downloaded_package", "start_content_download"]);
    expect(downloadsStore.get().map((t) => t.state)).toEqual(["queued"]);
  });

  it("reports a refused address apart from a failed download", async () => {
    installFakeBridge({ get_cached_resource_token: () => Promise.reject({ code: "RESOURCE_CHANGED", message: "文件已变化" }) });
    await expect(fetchMaterial(actor, "g1", list, video, task("completed"), false)).rejects.toBeInstanceOf(TokenError);
    expect(materialWord("视频缓存校验失败，请重新下载。", false, task("completed"), undefined)).toBe("failed");
    expect(materialWord("", false, task("completed"), undefined)).toBe("cached");
    expect(materialWord("", false, task("cancelled"), undefined)).toBe("failed");
  });
});

describe("operation records", () => {
  it("asks from the start day's local midnight to the next midnight after the end day", () => {
    const midnight = new Date(2026, 2, 1).getTime() / 1000;
    expect(queryOf({ from: "2026-03-01", to: "2026-03-01", result: "", band: "" })).toEqual({ fromAt: midnight, toAt: midnight + 86_400 });
    expect(queryOf({ from: "", to: "", result: "failed", band: "" })).toEqual({ result: "failed" });
  });

  it("keeps only scored records in a score band and averages scored records only", () => {
    const record = (id: number, score: number | null): OperationRecord => ({
      id,
      gameId: "g1",
      experimentId: "e",
      occurredAt: 1,
      result: "success",
      note: "",
      score,
      summary: null,
      remark: null,
      steps: [],
    });
    const all = [record(1, 59), record(2, null), record(3, 90)];
    expect(byBand(all, "pass").map((r) => r.id)).toEqual([3]);
    expect(byBand(all, "fail").map((r) => r.id)).toEqual([1]);
    expect(meanScore(all)).toBe("74.5");
    expect(meanScore([record(4, null)])).toBeNull();
  });

  it("breaks a summary into chips", () => {
    expect(summaryChips("步骤:3;得分=80，备注：良好")).toEqual([
      { label: "步骤", value: "3" },
      { label: "得分", value: "80" },
      { label: "备注", value: "良好" },
    ]);
    expect(summaryChips("顺利完成; a:b=c")).toEqual([
      { label: "记录", value: "顺利完成" },
      { label: "a", value: "b:c" },
    ]);
  });
});
