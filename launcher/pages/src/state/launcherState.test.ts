import { afterEach, beforeEach, describe, expect, it } from "vitest";

import type { DownloadTaskView } from "../events";
import { installFakeBridge, removeBridge, type FakeBridge } from "../testing/fakeBridge";
import {
  applyReturnedTask,
  downloadsStore,
  installationsStore,
  loadSnapshot,
  processesStore,
  resetLauncherStateForTests,
  startLauncherState,
} from "./launcherState";

function task(taskId: string, state: DownloadTaskView["state"], downloadedBytes = 0): DownloadTaskView {
  return {
    taskId,
    gameId: "g1",
    releaseId: "r1",
    resourceId: "installer",
    state,
    totalBytes: 100,
    downloadedBytes,
    scope: "release",
    ownerId: "r1",
  };
}

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
  startLauncherState();
});
afterEach(() => {
  resetLauncherStateForTests();
  removeBridge();
});

describe("download events", () => {
  it("keeps the newest change first and applies progress only to known tasks", () => {
    fake.emit("download-task-state", { task: task("t1", "queued") });
    fake.emit("download-task-state", { task: task("t2", "paused", 10) });
    fake.emit("download-task-state", { task: task("t1", "queued") });
    expect(downloadsStore.get().map((t) => t.taskId)).toEqual(["t1", "t2"]);

    fake.emit("download-progress", { taskId: "t1", gameId: "g1", downloadedBytes: 40, totalBytes: 100 });
    fake.emit("download-progress", { taskId: "t2", gameId: "g1", downloadedBytes: 50, totalBytes: 100 });
    fake.emit("download-progress", { taskId: "t9", gameId: "g1", downloadedBytes: 1, totalBytes: 2 });
    expect(downloadsStore.get().map((t) => [t.taskId, t.state, t.downloadedBytes])).toEqual([
      ["t1", "downloading", 40],
      ["t2", "paused", 50],
    ]);

    fake.emit("download-task-deleted", { task_id: "t2" });
    fake.emit("download-task-deleted", { taskId: "t1" });
    fake.emit("download-task-state", {});
    expect(downloadsStore.get()).toEqual([]);
  });

  it("never lets a command's answer overwrite a newer state from an event", () => {
    fake.emit("download-task-state", { task: task("t1", "completed", 100) });
    applyReturnedTask(task("t1", "queued"));
    applyReturnedTask(task("t2", "queued"));
    expect(downloadsStore.get().map((t) => [t.taskId, t.state])).toEqual([
      ["t2", "queued"],
      ["t1", "completed"],
    ]);
  });

  it("hears events before any page exists, and a snapshot replaces everything", () => {
    fake.emit("installation-state", {
      gameId: "g1",
      installation: { gameId: "g1", releaseId: "r1", installedVersion: "1.0.0", verifiedAt: 1, rollbackAvailable: false },
    });
    fake.emit("process-state", { gameId: "g1", running: true, launch: null });
    fake.emit("process-state", { gameId: "g1", running: true, launch: null });
    expect(processesStore.get().runningGameIds).toEqual(["g1"]);
    const launch = { gameId: "g1", startedAt: 5, exitedAt: 9, exitCode: 0, result: "completed" as const };
    fake.emit("process-state", { gameId: "g1", running: false, launch: { ...launch, exitedAt: null } });
    fake.emit("process-state", { gameId: "g1", running: false, launch });
    expect(processesStore.get()).toEqual({ runningGameIds: [], launches: [launch] });
    fake.emit("installation-state", { gameId: "g1", installation: null });
    expect(installationsStore.get()).toEqual([]);

    loadSnapshot({ downloads: [task("t3", "failed")], installations: [], launches: [], runningGameIds: ["g2"] });
    expect(downloadsStore.get().map((t) => t.taskId)).toEqual(["t3"]);
    expect(processesStore.get().runningGameIds).toEqual(["g2"]);
  });
});
