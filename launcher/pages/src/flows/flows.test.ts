import { afterEach, beforeEach, describe, expect, it } from "vitest";

import type { DownloadTaskView } from "../events";
import { onPageEvent, type ToastRequest } from "../events";
import type { Release } from "../platform/checks";
import { downloadsStore, resetLauncherStateForTests } from "../state/launcherState";
import { installDirectoryKey } from "../storage";
import { installFakeBridge, removeBridge, type FakeBridge } from "../testing/fakeBridge";
import { actionTexts } from "../texts";
import type { Actor } from "./actor";
import { installTask, runContinuationStep, startUpdate } from "./actions";
import { barModel, type BarInput } from "./actionBar";
import {
  continuationStore,
  nextContinuationStep,
  registerUpdateContinuation,
  resetContinuationForTests,
  type UpdateContinuation,
} from "./continuation";
import { checkDrives, driveOfPath, initialChoice, joinFolder, lacksSpace, type Drive } from "./installFolder";
import { scrollSeconds } from "./overflowScroll";
import { directPatch } from "./releasePlan";

const MB = 1_000_000;
const actor: Actor = {
  userId: "u1",
  accountName: "t001",
  displayName: "李老师",
  accessToken: "tok",
  deviceId: "dev",
  authorityBaseUrl: "http://127.0.0.1:5080",
};

function release(patchSize: number, { toVersion = "1.1.0", installedFiles = true, installer = 100 * MB } = {}): Release {
  return {
    gameId: "g1",
    releaseId: "r2",
    applicationVersion: "1.1.0",
    releaseNotes: "",
    update: { required: false, allowLaunchWhileUpdateAvailable: true },
    resources: installer ? [{ resourceId: "installer", type: "installer", size: installer, required: true }] : [],
    ...(installedFiles ? { installedFiles: { resourceId: "files-r2", size: 1000 } } : {}),
    patches: [
      { resourceId: "patch-1", fromVersion: "1.0.0", toVersion, size: patchSize, baseFiles: { resourceId: "files-r1", size: 900 } },
    ],
  };
}

function task(resourceId: string, state: DownloadTaskView["state"], releaseId = "r2"): DownloadTaskView {
  return { taskId: `t-${resourceId}`, gameId: "g1", releaseId, resourceId, state, totalBytes: 10, downloadedBytes: 10, scope: "release", ownerId: releaseId };
}

let toasts: ToastRequest[] = [];
let stopToasts = () => {};
beforeEach(() => {
  window.localStorage.clear();
  window.history.replaceState(null, "", "#");
  resetLauncherStateForTests();
  resetContinuationForTests();
  toasts = [];
  stopToasts = onPageEvent("orvalesk:toast", (toast) => toasts.push(toast));
});
afterEach(() => {
  stopToasts();
  removeBridge();
});

describe("direct patch", () => {
  it("qualifies only below 60 % of the installer, to the release's version, with an installer", () => {
    expect(directPatch(release(59 * MB), "1.0.0")?.resourceId).toBe("patch-1");
    expect(directPatch(release(60 * MB), "1.0.0")).toBeUndefined();
    expect(directPatch(release(10 * MB, { toVersion: "1.2.0" }), "1.0.0")).toBeUndefined();
    expect(directPatch(release(10 * MB, { installer: 0 }), "1.0.0")).toBeUndefined();
    expect(directPatch(release(10 * MB), "0.9.0")).toBeUndefined();
  });
});

function bridgeWith(handlers: Record<string, (args: Record<string, unknown>) => unknown>): FakeBridge {
  return installFakeBridge({
    start_download: (args) => task(String(args.resourceId), "queued"),
    ...handlers,
  });
}

const startCalls = (bridge: FakeBridge) =>
  bridge.calls.filter(([name]) => name === "start_download").map(([, args]) => args.resourceId);

describe("update", () => {
  it("takes the full installer with a 60 MB patch, or without installed files, and waits to install it", async () => {
    for (const given of [release(60 * MB), release(10 * MB, { installedFiles: false })]) {
      resetContinuationForTests();
      const bridge = bridgeWith({});
      await startUpdate({ actor, client: null }, { gameId: "g1", release: given, installedVersion: "1.0.0", downloads: [] });
      expect(startCalls(bridge)).toEqual(["installer"]);
      expect(continuationStore.get()).toMatchObject({ kind: "installer", requiredResourceIds: ["installer"], phase: "downloading" });
      expect(window.location.hash).toBe("#downloads");
    }
    expect(toasts.at(-1)).toEqual({ message: actionTexts.installerQueued, tone: "success" });
  });

  it("downloads the patch, its base files and the installed files, then applies the patch once all are in", async () => {
    const bridge = bridgeWith({});
    await startUpdate({ actor, client: null }, { gameId: "g1", release: release(59 * MB), installedVersion: "1.0.0", downloads: [] });
    expect(startCalls(bridge)).toEqual(["patch-1", "files-r1", "files-r2"]);
    const continuation = continuationStore.get()!;
    expect(continuation).toMatchObject({ kind: "patch", patchResourceId: "patch-1", requiredResourceIds: ["patch-1", "files-r1", "files-r2"] });
    expect(continuation.intentId).toMatch(/^g1-\d+-\d+$/);

    const done = ["patch-1", "files-r1", "files-r2"].map((id) => task(id, "completed"));
    const again = bridgeWith({ apply_installed_update: () => ({ gameId: "g1", releaseId: "r2", installedVersion: "1.1.0", verifiedAt: 1, rollbackAvailable: true }) });
    await startUpdate({ actor, client: null }, { gameId: "g1", release: release(59 * MB), installedVersion: "1.0.0", downloads: done });
    expect(again.calls.map(([name]) => name)).toEqual(["apply_installed_update"]);
    expect(again.calls[0]![1]).toMatchObject({ gameId: "g1", patchResourceId: "patch-1", userId: "u1", deviceId: "dev" });
  });

  it("switches to the full installer when the launcher refuses the patch", async () => {
    const done = ["patch-1", "files-r1", "files-r2"].map((id) => task(id, "completed"));
    const bridge = bridgeWith({
      apply_installed_update: () => {
        throw { code: "UPDATE_FULL_PACKAGE_REQUIRED", message: "补丁基线不匹配" };
      },
    });
    await startUpdate({ actor, client: null }, { gameId: "g1", release: release(59 * MB), installedVersion: "1.0.0", downloads: done });
    expect(startCalls(bridge)).toEqual(["installer"]);
    expect(continuationStore.get()).toMatchObject({ kind: "installer" });
    expect(toasts.at(-1)).toEqual({ message: actionTexts.patchRefused("补丁基线不匹配"), tone: "info" });
  });

  it("reports any other refusal as the inline error", async () => {
    const done = ["patch-1", "files-r1", "files-r2"].map((id) => task(id, "completed"));
    bridgeWith({ apply_installed_update: () => Promise.reject({ code: "UPDATE_FAILED", message: "磁盘已满" }) });
    await expect(
      startUpdate({ actor, client: null }, { gameId: "g1", release: release(59 * MB), installedVersion: "1.0.0", downloads: done }),
    ).rejects.toThrow("磁盘已满");
    expect(continuationStore.get()).toBeNull();
  });
});

describe("continuation", () => {
  const register = (kind: "installer" | "patch" = "installer"): UpdateContinuation =>
    registerUpdateContinuation({
      gameId: "g1",
      releaseId: "r2",
      targetVersion: "1.1.0",
      kind,
      ...(kind === "patch" ? { patchResourceId: "patch-1" } : {}),
      requiredResourceIds: kind === "patch" ? ["patch-1", "files-r2"] : ["installer"],
    });

  it("waits, stops or acts by the required tasks' states", () => {
    const c = register();
    expect(nextContinuationStep(c, [])).toEqual({ kind: "wait" });
    // A task of another release does not count.
    expect(nextContinuationStep(c, [task("installer", "completed", "r1")])).toEqual({ kind: "wait" });
    expect(nextContinuationStep(c, [task("installer", "downloading")])).toEqual({ kind: "wait" });
    expect(nextContinuationStep(c, [task("installer", "paused")])).toEqual({ kind: "wait" });
    expect(nextContinuationStep(c, [task("installer", "failed")])).toEqual({ kind: "stop", reason: "failed" });
    expect(nextContinuationStep(c, [task("installer", "cancelled")])).toEqual({ kind: "stop", reason: "cancelled" });
    expect(nextContinuationStep(c, [task("installer", "completed")])).toMatchObject({ kind: "install", task: { resourceId: "installer" } });
    // Seen once and deleted since: stopped as cancelled instead of waiting for ever.
    expect(nextContinuationStep(c, [])).toEqual({ kind: "stop", reason: "cancelled" });
    const p = register("patch");
    expect(nextContinuationStep(p, [task("patch-1", "completed")])).toEqual({ kind: "wait" });
    expect(nextContinuationStep(p, [task("patch-1", "completed"), task("files-r2", "completed")])).toEqual({ kind: "apply" });
    expect(nextContinuationStep({ ...p, phase: "applying" }, [])).toEqual({ kind: "none" });
  });

  it("a stopped continuation is dropped with its toast", async () => {
    const c = register();
    installFakeBridge({});
    await runContinuationStep({ actor, client: null }, c, { kind: "stop", reason: "cancelled" });
    expect(continuationStore.get()).toBeNull();
    expect(toasts).toEqual([{ message: "自动更新已停止：下载已取消，请在下载中心恢复后重新发起更新。", tone: "error" }]);
  });

  it("a refused patch switches to an installer continuation with the release fetched again", async () => {
    const c = register("patch");
    const bridge = bridgeWith({
      apply_installed_update: () => Promise.reject({ code: "UPDATE_FULL_PACKAGE_REQUIRED", message: "补丁过大" }),
    });
    const client = { getGameResources: async (_id: string, force?: boolean) => (force ? release(59 * MB) : release(0)) };
    await runContinuationStep({ actor, client }, c, { kind: "apply" });
    expect(startCalls(bridge)).toEqual(["installer"]);
    expect(continuationStore.get()).toMatchObject({ kind: "installer", phase: "downloading" });
    expect(continuationStore.get()!.intentId).not.toBe(c.intentId);
    expect(toasts.map((t) => t.message)).toEqual([actionTexts.applyingToast, actionTexts.patchRefused("补丁过大")]);
  });

  it("installs the first required task into the stored folder and drops the continuation", async () => {
    const c = register();
    window.localStorage.setItem(installDirectoryKey("g1"), "/data/apps");
    const bridge = installFakeBridge({
      install_downloaded_package: () => ({ gameId: "g1", releaseId: "r2", installedVersion: "1.1.0", verifiedAt: 1, rollbackAvailable: false }),
    });
    await runContinuationStep({ actor, client: null }, c, { kind: "install", task: task("installer", "completed") });
    expect(bridge.calls[0]![1]).toMatchObject({ taskId: "t-installer", targetInstallDirectory: "/data/apps" });
    expect(window.localStorage.getItem(installDirectoryKey("g1"))).toBeNull();
    expect(continuationStore.get()).toBeNull();
    expect(toasts.at(-1)).toEqual({ message: actionTexts.updated, tone: "success" });
  });

  it("an outcome that arrives after a newer registration changes nothing", async () => {
    const c = register();
    let answer: (value: unknown) => void = () => {};
    installFakeBridge({ install_downloaded_package: () => new Promise((resolve) => (answer = resolve)) });
    const running = runContinuationStep({ actor, client: null }, c, { kind: "install", task: task("installer", "completed") });
    const newer = register("patch");
    answer({ gameId: "g1", releaseId: "r2", installedVersion: "1.1.0", verifiedAt: 1, rollbackAvailable: false });
    await running;
    expect(continuationStore.get()?.intentId).toBe(newer.intentId);
  });
});

describe("install", () => {
  it("sends the stored base folder (the launcher adds the game's folder) and forgets it after success", async () => {
    window.localStorage.setItem(installDirectoryKey("g1"), "/home/u/apps");
    const bridge = installFakeBridge({
      install_downloaded_package: () => ({ gameId: "g1", releaseId: "r2", installedVersion: "1.1.0", verifiedAt: 1, rollbackAvailable: false }),
    });
    await installTask(actor, "g1", "t1");
    expect(bridge.calls[0]![1].targetInstallDirectory).toBe("/home/u/apps");
    expect(window.localStorage.getItem(installDirectoryKey("g1"))).toBeNull();

    installFakeBridge({ install_downloaded_package: () => Promise.reject({ code: "INSTALL_FAILED", message: "x" }) });
    window.localStorage.setItem(installDirectoryKey("g1"), "/home/u/apps");
    await expect(installTask(actor, "g1", "t1")).rejects.toBeTruthy();
    expect(window.localStorage.getItem(installDirectoryKey("g1"))).toBe("/home/u/apps");
    // Without a stored folder the argument is left out.
    window.localStorage.clear();
    const plain = installFakeBridge({ install_downloaded_package: () => null });
    await installTask(actor, "g1", "t1");
    expect("targetInstallDirectory" in plain.calls[0]![1]).toBe(false);
  });
});

describe("action bar", () => {
  const base: BarInput = {
    gameId: "g1",
    status: "available",
    available: true,
    inShell: true,
    busy: null,
    continuation: null,
    percent: 0,
    hasCompletedInstaller: false,
  };
  const other = { ...registerUpdateContinuation({ gameId: "g2", releaseId: "r", targetVersion: "2", kind: "installer", requiredResourceIds: ["installer"] }) };
  it.each([
    [{}, "下载安装", false],
    [{ inShell: false }, "下载安装", true],
    [{ available: false, status: "downloaded" as const }, "下载安装", true],
    [{ status: "downloading" as const, percent: 42 }, "下载中 42% • 查看进度", false],
    [{ status: "downloading" as const, percent: 42, paused: true }, "已暂停 42% • 查看进度", false],
    [{ holding: true }, "下载安装", true],
    [{ status: "downloaded" as const, hasCompletedInstaller: true }, "立即安装", false],
    [{ status: "installed" as const }, "开始学习", false],
    [{ status: "update-available" as const, targetVersion: "1.1.0" }, "更新到新版 v1.1.0", false],
    [{ status: "update-available" as const }, "更新到新版本", false],
    // The platform made an older release current: a move to it, never a "new version".
    [{ status: "update-available" as const, targetVersion: "1.2.0", installedVersion: "1.1.0" }, "更新到新版 v1.2.0", false],
    [{ status: "update-available" as const, targetVersion: "1.0.0", installedVersion: "1.2.0" }, "切换到 v1.0.0", false],
    [{ status: "update-available" as const, targetVersion: "1.0", installedVersion: "1.2.0" }, "更新到新版 v1.0", false],
    [{ status: "running" as const }, "正在运行", true],
    [{ status: "installed" as const, busy: "launch" as const }, "正在进入学习…", true],
    [{ status: "installed" as const, continuation: other }, "开始学习", true],
    [{ status: "update-available" as const, continuation: { ...other, gameId: "g1" } }, "正在下载更新…", true],
    [{ status: "update-available" as const, continuation: { ...other, gameId: "g1", phase: "applying" as const } }, "正在安装更新…", true],
  ])("%o shows %s (disabled: %s)", (patch, label, disabled) => {
    const model = barModel({ ...base, ...patch });
    expect(model.label).toBe(label);
    expect(model.disabled).toBe(disabled);
  });

  it("gives way to the preparation note without a release", () => {
    expect(barModel({ ...base, available: false }).preparing).toBe(true);
    expect(barModel({ ...base, available: false, busy: "download" }).preparing).toBe(false);
  });
});

describe("install folder", () => {
  const drive = (letter: string, extra: Partial<Drive> = {}): Drive => ({
    driveLetter: letter,
    volumeName: "",
    availableBytes: 500,
    totalBytes: 1000,
    isSystem: false,
    isDefaultInstallDir: false,
    defaultBasePath: `${letter === "/" ? "" : letter}/cn.orvalesk.launcher/applications`,
    ...extra,
  });

  it("joins with one slash and finds the drive of a path by its exact mount point", () => {
    expect(joinFolder("/home/u/apps/", "g1")).toBe("/home/u/apps/g1");
    expect(joinFolder("/", "g1")).toBe("/g1");
    const drives = [drive("/"), drive("/media/USB"), drive("/media/usb2")];
    expect(driveOfPath(drives, "/media/USB/apps")?.driveLetter).toBe("/media/USB");
    expect(driveOfPath(drives, "/media/usb/apps")?.driveLetter).toBe("/");
    expect(driveOfPath(drives, "/media/USBX")?.driveLetter).toBe("/");
  });

  it("preselects the install drive, else the configured folder, else the first drive", () => {
    const marked = [drive("/"), drive("/data", { isDefaultInstallDir: true })];
    expect(initialChoice(marked, "/x")).toMatchObject({ kind: "drive", drive: { driveLetter: "/data" } });
    expect(initialChoice([drive("/data")], "/srv/apps")).toEqual({ kind: "folder", path: "/srv/apps", availableBytes: null, picked: false });
    expect(initialChoice([drive("/data")], "/data/apps")).toMatchObject({ availableBytes: 500 });
    expect(initialChoice([drive("/data")], null)).toMatchObject({ kind: "drive" });
    expect(checkDrives([{ driveLetter: 3 }, drive("/")])).toHaveLength(1);
  });

  it("blocks a first download on a drive with too little space; a picked folder counts its own figure", () => {
    expect(lacksSpace(600, { kind: "drive", drive: drive("/") })).toBe(true);
    expect(lacksSpace(500, { kind: "drive", drive: drive("/") })).toBe(false);
    expect(lacksSpace(0, { kind: "drive", drive: drive("/", { availableBytes: 0 }) })).toBe(false);
    expect(lacksSpace(600, { kind: "folder", path: "/big", availableBytes: 10_000, picked: true })).toBe(false);
    expect(lacksSpace(600, { kind: "folder", path: "/unknown", availableBytes: null, picked: false })).toBe(false);
  });
});

describe("overflowing text", () => {
  it("scrolls over 3.8 to 8 seconds by its overflow", () => {
    expect([0, 90, 180, 270, 1000].map(scrollSeconds)).toEqual([3.8, 3.8, 5.8, 7.8, 8]);
  });
});

// The downloads store is shared with the resource state; make sure nothing here leaks into it.
afterEach(() => expect(downloadsStore.get().every((t) => t.gameId !== "")).toBe(true));
