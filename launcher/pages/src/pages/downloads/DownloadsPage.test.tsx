import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { onPageEvent, type DownloadTaskView, type InstallationView } from "../../events";
import { createContentClient } from "../../platform/contentClient";
import { registerUpdateContinuation, resetContinuationForTests } from "../../flows/continuation";
import { createResourceState, type ResourceStateHandle } from "../../resources/resourceStore";
import { rememberReleaseVersion } from "../../resources/releaseVersions";
import { taskIdOf } from "../../resources/resourceState";
import { ResourceStateContext } from "../../resources/useResourceState";
import { applyInstallationState, applyProcessState, applyReturnedTask, loadSnapshot } from "../../state/launcherState";
import { installFakeBridge, removeBridge, type FakeBridge } from "../../testing/fakeBridge";
import { cleanup, render, settle, settleUntil } from "../../testing/render";
import { stubPlatform, type PlatformGame } from "../../testing/platform";
import { freshPage, testSession } from "../../testing/reset";
import { actionTexts, downloadsTexts } from "../../texts";
import { DownloadsPage } from "./DownloadsPage";

let handle: ResourceStateHandle | undefined;

afterEach(async () => {
  await cleanup();
  handle?.stop();
  resetContinuationForTests();
  removeBridge();
  vi.unstubAllGlobals();
});

async function owned(
  gameId: string,
  resourceId: string,
  state: DownloadTaskView["state"],
  releaseId = "r1",
  scope: DownloadTaskView["scope"] = "release",
): Promise<DownloadTaskView> {
  const base = { gameId, resourceId, scope, ownerId: releaseId };
  return { ...base, taskId: await taskIdOf("u1", base), releaseId, state, totalBytes: 100, downloadedBytes: state === "completed" ? 100 : 10 };
}

const installed = (gameId: string, releaseId = "r1", installedVersion = "1.0.0"): InstallationView => ({
  gameId,
  releaseId,
  installedVersion,
  verifiedAt: 1,
  rollbackAvailable: false,
});

async function show(
  tasks: DownloadTaskView[],
  more: {
    running?: string[];
    installations?: InstallationView[];
    platform?: PlatformGame[];
    /** Releases the pages read before, as [gameId, releaseId, version]. */
    known?: Array<[string, string, string]>;
    installedSizes?: () => number[];
    /** Further commands, or other answers to the usual ones. */
    handlers?: Record<string, (args: Record<string, unknown>) => unknown>;
  } = {},
): Promise<{ view: HTMLElement; fake: FakeBridge }> {
  const fake = installFakeBridge({
    get_disk_storage_info: () => ({
      systemDrive: { driveLabel: "/", drivePath: "/", availableBytes: 50, totalBytes: 100 },
      storageDrive: { driveLabel: "/home", drivePath: "/home", availableBytes: 40, totalBytes: 100 },
    }),
    get_installed_applications_storage: () => (more.installedSizes?.() ?? [7]).map((sizeBytes) => ({ gameId: "done", sizeBytes })),
    get_device_settings: () => ({ downloadDirectory: "/home/u/downloads" }),
    pause_download: () => undefined,
    resume_download: () => undefined,
    retry_download: () => undefined,
    delete_downloaded_package: () => null,
    ...more.handlers,
  });
  freshPage(testSession);
  for (const [gameId, releaseId, version] of more.known ?? []) rememberReleaseVersion(gameId, releaseId, version);
  handle = createResourceState("u1");
  if (more.platform) {
    stubPlatform(more.platform);
    await handle.load(createContentClient({ accessToken: testSession.accessToken, userId: "u1" }));
  }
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
    // Nothing of the two moves: the header says what they are.
    expect([...view.querySelectorAll(".downloads__count > span")].map((part) => part.textContent)).toEqual(["1 个任务已暂停", "1 个任务下载失败"]);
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
    expect(toasts).toEqual([actionTexts.launching("lab")]);
    await act(async () => ended(null));
    await settle();
    expect(toasts).toEqual([actionTexts.launching("lab")]);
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
    expect(buttons(view.querySelector('.downloads-done[aria-label="lab"]')).map((b) => b.textContent)).toContain("运行中");
    expect(byText(view.querySelector('.downloads-done[aria-label="lab"]'), "启动实训")).toBeUndefined();
  });

  // The installer on disk is of r1 while r2 (1.1.0) is current: the launcher would refuse to install it, or
  // to start an installed version other than 1.1.0. Whether r1 is older or newer the page knows from its
  // version, when it read r1 while it was current or has it installed.
  it.each([
    ["older, read when current", [["lab", "r1", "1.0.0"]], [], "v1.0.0", "旧版本安装包，不能安装"],
    ["newer, read when current", [["lab", "r1", "1.2.0"]], [], "v1.2.0", "非当前版本安装包，不能安装"],
    ["never read", [], [], "非当前版本", "非当前版本安装包，不能安装"],
    ["rolled back to it", [], [installed("lab", "r1", "1.0.0")], "v1.0.0", "前往更新"],
    ["updated past it", [["lab", "r1", "1.0.0"]], [installed("lab", "r2", "1.1.0")], "v1.0.0", "启动实训"],
  ] as Array<[string, Array<[string, string, string]>, InstallationView[], string, string]>)(
    "shows each row's own release, and installs only the current one's installer: %s",
    async (_, known, installations, installerVersion, action) => {
      const other = await owned("lab", "installer", "completed", "r1");
      const patch = await owned("lab", "patch-1", "completed", "r2");
      const platform = [{ gameId: "lab", displayName: "物理", release: { releaseId: "r2", version: "1.1.0" } }];
      const { view } = await show([other, patch], { installations, platform, known });
      await settleUntil(() => handle!.store.get().byGameId.lab?.activeReleaseId === "r2");
      await settle();
      const card = view.querySelector('.downloads-done[aria-label="物理"]')!;
      await act(async () => byText(card, "组件")!.click());
      const rows = [...card.querySelectorAll(".downloads-done__components li")].map((row) => row.textContent);
      expect(rows[0]).toContain(`完整安装程序${installerVersion}`);
      expect(rows[1]).toContain("增量更新补丁v1.1.0");
      expect(card.textContent).toContain(action);
      expect(byText(card, "立即安装")).toBeUndefined();
      expect(byText(card, "安装此包")).toBeUndefined();
      if (action !== "启动实训") expect(byText(card, "启动实训")).toBeUndefined();
      // Deleting stays possible.
      expect(buttons(card).some((b) => b.getAttribute("aria-label") === downloadsTexts.cleanTitle)).toBe(true);
    },
  );

  it("shows cached materials as what they are, never as a release's package", async () => {
    // A video and its poster of the content "c1", whose id is no release's; r2 is current.
    const video = await owned("lab", "intro-video", "downloading", "c1", "content");
    const poster = await owned("lab", "intro-poster", "completed", "c1", "content");
    const manual = await owned("lab", "lab-manual", "completed", "c1", "content");
    const platform = [{ gameId: "lab", displayName: "物理", release: { releaseId: "r2", version: "1.1.0" } }];
    const { view } = await show([video, poster, manual], { platform });
    await settleUntil(() => handle!.store.get().byGameId.lab?.activeReleaseId === "r2");
    await settle();
    const current = view.querySelector(".downloads-current")!;
    expect(current.textContent).toContain("教学演示视频");
    expect(current.textContent).not.toContain("版本");
    expect(byText(current, "查看更新说明")).toBeUndefined();
    const card = view.querySelector('.downloads-done[aria-label="物理"]')!;
    expect(card.textContent).not.toContain("版本");
    expect(byText(card, "立即安装")).toBeUndefined();
    await act(async () => byText(card, "组件")!.click());
    const rows = [...card.querySelectorAll(".downloads-done__components li")].map((row) => row.firstChild?.textContent);
    expect(rows).toEqual(["教学资源缓存", "课程操作手册"]);
    expect(card.textContent).not.toMatch(/完整安装程序|v1\.|非当前版本/);
  });

  it("installs the current release's installer beside an older one, also as the update of another version", async () => {
    const older = await owned("lab", "installer", "completed", "r1");
    const current = await owned("lab", "installer", "completed", "r2");
    const platform = [{ gameId: "lab", displayName: "物理", release: { releaseId: "r2", version: "1.1.0" } }];
    const { view } = await show([older, current], { installations: [installed("lab", "r1", "1.0.0")], platform });
    await settleUntil(() => handle!.store.get().byGameId.lab?.status === "update-available");
    await settle();
    const card = view.querySelector('.downloads-done[aria-label="物理"]')!;
    expect(card.textContent).toContain("v1.1.0");
    const launcher = installFakeBridge({ install_downloaded_package: () => null });
    await act(async () => byText(card, "立即安装")!.click());
    await settle();
    expect(launcher.calls.find(([name]) => name === "install_downloaded_package")?.[1].taskId).toBe(current.taskId);
    await act(async () => byText(card, "组件")!.click());
    const installThis = buttons(card).filter((b) => b.textContent === "安装此包");
    expect(installThis).toHaveLength(1);
    expect(installThis[0]!.closest("li")?.textContent).toContain("v1.1.0");
  });

  it("reads a paused task as paused everywhere: header, storage panel, its section and the queue", async () => {
    const paused = await owned("a", "installer", "paused");
    const { view } = await show([paused]);
    const panel = () => view.querySelector(".storage-panel__head")?.textContent;
    const sections = () => [...view.querySelectorAll(".downloads__section")].map((h) => h.textContent);
    expect(view.querySelector(".downloads__count")?.textContent).toBe("1 个任务已暂停");
    expect(panel()).toContain("1 个任务已暂停");
    expect(panel()).not.toContain("进行中");
    expect(sections()).toContain("已暂停 (1 项)");

    // Another download moves: the paused one waits in the queue, marked, and is offered to continue.
    const moving = await owned("b", "installer", "downloading");
    await act(async () => applyReturnedTask(moving));
    await settleUntil(() => handle!.store.get().local.downloads.length === 2);
    await settle();
    expect(panel()).toContain("1 项任务进行中 · 1 个任务已暂停");
    expect(sections()).toContain("正在下载 (1 项)");
    const queued = view.querySelector('.downloads-queue[aria-label="a"]')!;
    expect(queued.querySelector(".status-chip")?.textContent).toBe("已暂停");
    expect(byText(queued, "继续下载")).toBeTruthy();
    expect(byText(queued, "优先下载")).toBeUndefined();
  });

  it("measures the disks again after whatever takes or frees room, wherever it happened", async () => {
    let sizes = [7];
    const done = await owned("done", "installer", "completed");
    const { view, fake } = await show([done], { installedSizes: () => sizes });
    const courseware = () => /课件 (\d+ B)/.exec(view.querySelector(".storage-panel")?.textContent ?? "")?.[1];
    expect(courseware()).toBe("107 B");
    // An update installed by the continuation, away from this page's own buttons.
    sizes = [7, 300];
    fake.calls.length = 0;
    await act(async () => applyInstallationState({ gameId: "lab", installation: installed("lab", "r3", "1.2.0") }));
    await settle();
    expect(fake.calls.filter(([name]) => name === "get_installed_applications_storage")).toHaveLength(1);
    expect(courseware()).toBe("407 B");
    // A download that starts or moves takes no new measure.
    fake.calls.length = 0;
    const moving = await owned("m", "installer", "downloading");
    await act(async () => applyReturnedTask(moving));
    await settleUntil(() => handle!.store.get().local.downloads.length === 2);
    await settle();
    expect(fake.calls.filter(([name]) => name === "get_disk_storage_info")).toHaveLength(0);
  });

  it("says so when the download folder cannot be opened, also after reading the folder again", async () => {
    const done = await owned("done", "installer", "completed");
    const refusal = "无法打开目录: xdg-open exited with status 3";
    const { view, fake } = await show([done], {
      handlers: {
        open_download_directory: () => {
          throw refusal;
        },
      },
    });
    fake.calls.length = 0;
    await act(async () => view.querySelector<HTMLButtonElement>(`[aria-label="${downloadsTexts.openPackageFolder}"]`)!.click());
    await settle();
    expect(fake.calls.filter(([name]) => name === "open_download_directory").map(([, args]) => args.path)).toEqual([
      "/home/u/downloads",
      "/home/u/downloads",
    ]);
    expect(view.querySelector(".window-error[role=alert]")?.textContent).toBe(downloadsTexts.folderFailed(refusal));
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
