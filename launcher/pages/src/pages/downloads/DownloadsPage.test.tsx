import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { onPageEvent, type DownloadTaskView, type InstallationView } from "../../events";
import { registerUpdateContinuation, resetContinuationForTests } from "../../flows/continuation";
import { createResourceState, type ResourceStateHandle } from "../../resources/resourceStore";
import { taskIdOf } from "../../resources/resourceState";
import { ResourceStateContext } from "../../resources/useResourceState";
import { applyProcessState, loadSnapshot } from "../../state/launcherState";
import { installFakeBridge, removeBridge, type FakeBridge } from "../../testing/fakeBridge";
import { cleanup, render, settle, settleUntil } from "../../testing/render";
import { freshPage, testSession } from "../../testing/reset";
import { downloadsTexts } from "../../texts";
import { DownloadsPage } from "./DownloadsPage";

let handle: ResourceStateHandle | undefined;

afterEach(async () => {
  await cleanup();
  handle?.stop();
  resetContinuationForTests();
  removeBridge();
  vi.unstubAllGlobals();
});

async function owned(gameId: string, resourceId: string, state: DownloadTaskView["state"]): Promise<DownloadTaskView> {
  const base = { gameId, resourceId, scope: "release" as const, ownerId: "r1" };
  return { ...base, taskId: await taskIdOf("u1", base), releaseId: "r1", state, totalBytes: 100, downloadedBytes: state === "completed" ? 100 : 10 };
}

const installed = (gameId: string): InstallationView => ({ gameId, releaseId: "r1", installedVersion: "1.0.0", verifiedAt: 1, rollbackAvailable: false });

async function show(
  tasks: DownloadTaskView[],
  more: { running?: string[]; installations?: InstallationView[] } = {},
): Promise<{ view: HTMLElement; fake: FakeBridge }> {
  const fake = installFakeBridge({
    get_disk_storage_info: () => ({
      systemDrive: { driveLabel: "/", drivePath: "/", availableBytes: 50, totalBytes: 100 },
      storageDrive: { driveLabel: "/home", drivePath: "/home", availableBytes: 40, totalBytes: 100 },
    }),
    get_installed_applications_storage: () => [{ gameId: "done", sizeBytes: 7 }],
    get_device_settings: () => ({ downloadDirectory: "/home/u/downloads" }),
    pause_download: () => undefined,
    resume_download: () => undefined,
    retry_download: () => undefined,
    delete_downloaded_package: () => null,
  });
  freshPage(testSession);
  handle = createResourceState("u1");
  const view = await render(
    <ResourceStateContext.Provider value={handle}>
      <DownloadsPage />
    </ResourceStateContext.Provider>,
  );
  await act(async () =>
    loadSnapshot({ downloads: tasks, installations: more.installations ?? [], launches: [], runningGameIds: more.running ?? [] }),
  );
  await settleUntil(() => handle!.store.get().local.downloads.length === tasks.length);
  await settle();
  return { view, fake };
}

const buttons = (root: Element | null) => [...(root?.querySelectorAll("button") ?? [])];
const byText = (root: Element | null, text: string) => buttons(root).find((b) => b.textContent === text);

describe("downloads page", () => {
  it("resumes all: retries the failed task and resumes the paused one, in order", async () => {
    const failed = await owned("a", "installer", "failed");
    const paused = await owned("b", "installer", "paused");
    const { view, fake } = await show([failed, paused]);
    fake.calls.length = 0;
    await act(async () => byText(view, "全部开始")!.click());
    await settle();
    expect(fake.calls.map(([name, args]) => [name, args.taskId])).toEqual([
      ["retry_download", failed.taskId],
      ["resume_download", paused.taskId],
    ]);
    expect(view.textContent).toContain("2 个任务下载中");
  });

  it("offers install, launch or nothing on completed cards by status and continuation", async () => {
    const running = await owned("run", "installer", "completed");
    const fresh = await owned("new", "installer", "completed");
    const held = await owned("held", "installer", "completed");
    const video = await owned("clips", "video-1", "completed");
    const manual = await owned("clips", "manual-1", "completed");
    const { view } = await show([running, fresh, held, video, manual], { running: ["run"], installations: [installed("run")] });
    await act(async () => {
      registerUpdateContinuation({ gameId: "held", releaseId: "r1", targetVersion: "1.1.0", kind: "installer", requiredResourceIds: ["installer"] });
    });
    const card = (name: string) => view.querySelector(`.downloads-done[aria-label="${name}"]`);
    expect(byText(card("run"), "运行中")?.disabled).toBe(true);
    expect(byText(card("run"), "立即安装")).toBeUndefined();
    expect(byText(card("new"), "立即安装")).toBeTruthy();
    expect(card("held")?.textContent).toContain("校验完成将自动安装");
    expect(byText(card("held"), "立即安装")).toBeUndefined();
    // Materials alone are nothing to install.
    expect(byText(card("clips"), "立即安装")).toBeUndefined();
    // The counts are those of the lists under them: no current transfer, one row per completed game.
    const titles = [...view.querySelectorAll(".downloads__section")].map((h) => h.textContent);
    expect(titles).toContain(downloadsTexts.currentTitle(0));
    expect(titles).toContain(downloadsTexts.completedTitle(4));
    expect(view.querySelectorAll(".downloads-done")).toHaveLength(4);
  });

  it("clears completed records by deleting their files and shows measured storage figures", async () => {
    const done = await owned("done", "installer", "completed");
    const files = await owned("done", "files-r1", "completed");
    const { view, fake } = await show([done, files]);
    expect(view.querySelector(".storage-panel")?.textContent).toContain("课件存储盘 (/home)");
    // 100 + 100 downloaded bytes and the installation's 7 measured bytes.
    expect(view.querySelector(".storage-panel")?.textContent).toContain("课件 207 B");
    fake.calls.length = 0;
    await act(async () => byText(view, "清空完成记录")!.click());
    await settle();
    expect(fake.calls.filter(([name]) => name === "delete_downloaded_package").map(([, a]) => a.taskId)).toEqual([done.taskId]);
    expect(view.textContent).toContain("当前暂无下载任务");
  });

  it("starts a queued group silently and toasts a launch when it starts, not when the application ends", async () => {
    const queued = await owned("q", "installer", "queued");
    const done = await owned("lab", "installer", "completed");
    const toasts: string[] = [];
    const stop = onPageEvent("orvalesk:toast", (t) => toasts.push(t.message));
    let ended: (value: null) => void = () => {};
    const { view, fake } = await show([queued, done], { installations: [installed("lab")] });
    installFakeBridge({
      resume_download: () => Promise.reject({ code: "DOWNLOAD_STATE_INVALID", message: "任务正在排队" }),
      launch_installed_game: () => new Promise((resolve) => (ended = resolve)),
      get_local_resource_snapshot: () => ({ downloads: [], installations: [], launches: [], runningGameIds: [] }),
    });
    const current = view.querySelector(".downloads-current");
    await act(async () => byText(current, "开始下载")!.click());
    await settle();
    expect(toasts).toEqual([]);
    await act(async () => byText(view.querySelector('.downloads-done[aria-label="lab"]'), "启动实训")!.click());
    await settle();
    expect(toasts).toEqual([downloadsTexts.launching("lab")]);
    await act(async () => ended(null));
    await settle();
    expect(toasts).toEqual([downloadsTexts.launching("lab")]);
    stop();
    expect(fake.calls.length).toBeGreaterThan(0);
  });

  it("frees the other buttons once a launched application runs, though the launch answers only at its end", async () => {
    const downloading = await owned("dl", "installer", "downloading");
    const done = await owned("lab", "installer", "completed");
    const { view } = await show([downloading, done], { installations: [installed("lab")] });
    installFakeBridge({
      launch_installed_game: () => new Promise(() => {}),
      pause_download: () => undefined,
    });
    await act(async () => byText(view.querySelector('.downloads-done[aria-label="lab"]'), "启动实训")!.click());
    await settle();
    expect(byText(view.querySelector(".downloads-current"), "暂停下载")?.disabled).toBe(true);
    await act(async () => applyProcessState({ gameId: "lab", running: true, launch: null }));
    await settleUntil(() => handle!.store.get().local.runningGameIds.includes("lab"));
    await settle();
    expect(byText(view.querySelector(".downloads-current"), "暂停下载")?.disabled).toBe(false);
  });

  it("shows no disk figures before the launcher answers", async () => {
    const task = await owned("a", "installer", "downloading");
    installFakeBridge({ get_disk_storage_info: () => new Promise(() => {}), get_installed_applications_storage: () => [] });
    freshPage(testSession);
    handle = createResourceState("u1");
    const view = await render(
      <ResourceStateContext.Provider value={handle}>
        <DownloadsPage />
      </ResourceStateContext.Provider>,
    );
    await act(async () => loadSnapshot({ downloads: [task], installations: [], launches: [], runningGameIds: [] }));
    await settleUntil(() => view.querySelector(".storage-panel") !== null);
    expect(view.querySelector(".storage-panel")?.textContent).toContain("系统运行盘 (—)可用 —");
  });
});
