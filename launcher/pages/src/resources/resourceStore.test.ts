import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { DownloadTaskView } from "../events";
import { createContentClient } from "../platform/contentClient";
import { applyInstallationState, applyReturnedTask, applyTaskState, resetLauncherStateForTests } from "../state/launcherState";
import { installFakeBridge, removeBridge } from "../testing/fakeBridge";
import { json, stubFetch, text } from "../testing/fakeFetch";
import { resourceTexts } from "../texts";
import { createResourceState } from "./resourceStore";
import { taskIdOf } from "./resourceState";

const base = "http://127.0.0.1:5080";
let serial = 0;
let user = "";

const release = (gameId: string, releaseId: string, version: string) => ({
  gameId,
  releaseId,
  release: {
    applicationVersion: version,
    releaseNotes: "",
    update: { required: false, allowLaunchWhileUpdateAvailable: true },
    resources: [],
  },
});

beforeEach(() => {
  serial += 1;
  user = `user-${serial}`;
  resetLauncherStateForTests();
});

afterEach(() => {
  removeBridge();
  vi.unstubAllGlobals();
});

function client() {
  return createContentClient({ accessToken: "t", userId: user, authorityBaseUrl: base });
}

async function taskOf(owner: string, patch: Partial<DownloadTaskView> = {}): Promise<DownloadTaskView> {
  const view: DownloadTaskView = {
    taskId: "",
    gameId: "lab",
    releaseId: "rel-2",
    resourceId: "installer",
    state: "downloading",
    totalBytes: 100,
    downloadedBytes: 1,
    scope: "release",
    ownerId: "rel-2",
    ...patch,
  };
  return { ...view, taskId: await taskIdOf(owner, view) };
}

async function settled(): Promise<void> {
  for (let i = 0; i < 5; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
}

describe("loading", () => {
  it("joins rights and current releases; a game without a release stays entitled, one without a right is not", async () => {
    stubFetch((call) => {
      const path = call.url.slice(base.length);
      if (path === "/v1/games") {
        return json(200, { games: ["lab", "course", "expired"].map((gameId) => ({ gameId, displayName: gameId })) });
      }
      if (path === "/api/me/entitlements") {
        return json(200, {
          entitlements: [
            { gameId: "lab", status: "allowed" },
            { gameId: "course", status: "allowed" },
            { gameId: "expired", status: "allowed", expiresAt: "2020-01-01T00:00:00Z" },
          ],
        });
      }
      if (path === "/v1/games/lab/resources") return json(200, release("lab", "rel-2", "2.0.0"));
      if (path === "/v1/games/course/resources") return json(404, { detail: "无版本", code: "RELEASE_NOT_FOUND" });
      return text(404);
    });
    const state = createResourceState(user);
    await state.load(client());
    expect(state.store.get()).toMatchObject({
      status: "ready",
      resources: [
        { gameId: "lab", entitled: true, activeReleaseId: "rel-2", activeVersion: "2.0.0" },
        { gameId: "course", entitled: true },
        { gameId: "expired", entitled: false },
      ],
    });
    expect(state.store.get().byGameId.lab).toMatchObject({ status: "available", canDownload: true });
    expect(state.store.get().byGameId.course?.canDownload).toBe(false);
    state.stop();
  });

  it("fails the platform branch on a release answered 500 and keeps the error through later loads", async () => {
    stubFetch((call) => {
      const path = call.url.slice(base.length);
      if (path === "/v1/games") return json(200, [{ gameId: "lab", displayName: "Lab" }]);
      if (path === "/api/me/entitlements") return json(200, { entitlements: [{ gameId: "lab", status: "allowed" }] });
      return text(500);
    });
    const state = createResourceState(user);
    await state.load(client());
    expect(state.store.get()).toMatchObject({ status: "error", error: "服务暂时不可用，请稍后重试。" });
    await state.reloadLocal();
    expect(state.store.get().status).toBe("error");
    state.stop();
  });

  it("reports a snapshot the launcher cannot give", async () => {
    installFakeBridge({ get_local_resource_snapshot: () => Promise.reject({ code: "LOCAL_STATE_UNAVAILABLE", message: "x" }) });
    const state = createResourceState(user);
    await state.reloadLocal();
    expect(state.store.get()).toMatchObject({ status: "error", error: resourceTexts.localFailed });
    state.stop();
  });
});

describe("after an operation", () => {
  it("reads the game's current release anew once per operation, and not for a snapshot", async () => {
    let current = release("lab", "rel-1", "1.0.0");
    const { calls } = stubFetch((call) => {
      const path = call.url.slice(base.length);
      if (path === "/v1/games") return json(200, [{ gameId: "lab", displayName: "Lab" }]);
      if (path === "/api/me/entitlements") return json(200, { entitlements: [{ gameId: "lab", status: "allowed" }] });
      if (path === "/v1/games/lab/resources") return json(200, current);
      return text(404);
    });
    const installed = { gameId: "lab", releaseId: "rel-1", installedVersion: "1.0.0", verifiedAt: 1, rollbackAvailable: false };
    installFakeBridge({
      get_local_resource_snapshot: () => ({ downloads: [], installations: [installed], launches: [], runningGameIds: [] }),
    });
    const state = createResourceState(user);
    await state.load(client());
    const releaseReads = () => calls.filter((c) => c.url.endsWith("/v1/games/lab/resources")).length;
    expect([releaseReads(), state.store.get().byGameId.lab?.status]).toEqual([1, "installed"]);
    await state.reloadLocal();
    // The platform has moved on; the uninstall's event and its answer arrive.
    current = release("lab", "rel-2", "1.1.0");
    applyInstallationState({ gameId: "lab", installation: null });
    applyInstallationState({ gameId: "lab", installation: null });
    await vi.waitFor(() => expect(state.store.get().releaseReads.lab).toBe(1));
    expect(releaseReads()).toBe(2);
    expect(state.store.get().byGameId.lab).toMatchObject({ status: "available", activeReleaseId: "rel-2", activeVersion: "1.1.0" });
    state.stop();
  });
});

describe("download tasks of the signed-in user only", () => {
  it("counts a task only when its id is this user's", async () => {
    const mine = await taskOf(user);
    const theirs = await taskOf("previous-user", { gameId: "other" });
    const snapshot = { downloads: [mine], installations: [], launches: [], runningGameIds: [] };
    const fake = installFakeBridge({ get_local_resource_snapshot: () => snapshot });
    const state = createResourceState(user);
    await state.reloadLocal();
    await settled();
    expect(fake.calls).toEqual([["get_local_resource_snapshot", { userId: user }]]);
    // The previous user's download goes on and reports.
    applyTaskState({ task: theirs });
    await settled();
    expect(state.store.get().local.downloads.map((t) => t.taskId)).toEqual([mine.taskId]);
    state.stop();
  });

  it("keeps the newer state an event brought over a command's earlier answer", async () => {
    const state = createResourceState(user);
    const queued = await taskOf(user, { state: "queued" });
    applyTaskState({ task: { ...queued, state: "completed", downloadedBytes: 100 } });
    applyReturnedTask(queued);
    // The task-id check is a WebCrypto digest; on a loaded machine it takes more than a few ticks.
    await vi.waitFor(() =>
      expect(state.store.get().local.downloads).toEqual([{ ...queued, state: "completed", downloadedBytes: 100 }]),
    );
    state.stop();
  });
});
