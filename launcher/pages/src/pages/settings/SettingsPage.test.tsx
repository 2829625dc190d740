import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { onPageEvent } from "../../events";
import { createResourceState } from "../../resources/resourceStore";
import { ResourceStateContext } from "../../resources/useResourceState";
import { profileStore } from "../../state/profile";
import { installFakeBridge, removeBridge, type FakeBridge } from "../../testing/fakeBridge";
import { json, stubFetch } from "../../testing/fakeFetch";
import { button, cleanup, click, render, settle } from "../../testing/render";
import { freshPage, testSession } from "../../testing/reset";
import {
  aboutTexts,
  closeTexts,
  profileTexts,
  runtimeTexts,
  settingsTexts,
  storageDialogTexts,
  storageTexts,
  updateTexts,
} from "../../texts";
import { SettingsPage } from "./SettingsPage";

afterEach(async () => {
  await cleanup();
  removeBridge();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  profileStore.set(null);
});

const settings = {
  language: "zh-CN",
  windowMode: "windowed",
  closeAction: "prompt",
  installDirectory: "/data/apps",
  downloadDirectory: "/data/downloads",
  resourceCacheDirectory: "/data/cache",
};

type Handlers = Parameters<typeof installFakeBridge>[0];

function launcher(handlers: Handlers = {}): FakeBridge {
  let stored = { ...settings };
  const fake = installFakeBridge({
    get_device_settings: () => stored,
    save_device_settings: (args) => {
      stored = args.settings as typeof stored;
      return null;
    },
    get_cache_stats: () => ({ downloadTemporaryBytes: 4096, resourceCacheBytes: 1024 }),
    get_installed_applications_storage: () => [],
    get_launcher_build_info: () => ({ productName: "x", version: "0.2.33", buildId: "b1", channel: "stable", environment: "test" }),
    ...handlers,
  });
  freshPage(testSession);
  return fake;
}

async function openSection(container: HTMLElement, label: string) {
  await click(container, label);
  await settle();
}

function texts(container: HTMLElement, selector: string): string[] {
  return [...container.querySelectorAll(selector)].map((node) => node.textContent ?? "");
}

async function type(input: HTMLInputElement, value: string) {
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

describe("section list", () => {
  it("filters by keyword, selects the first match, and keeps the detail when nothing matches", async () => {
    launcher();
    stubFetch(() => json(200, { displayName: "李老师" }, { ETag: '"p1"' }));
    const page = await render(<SettingsPage />);
    const search = page.querySelector<HTMLInputElement>('input[type="search"]')!;
    await type(search, "tray");
    await settle();
    expect(texts(page, ".settings-nav__item")).toEqual(["运行与窗口"]);
    expect(page.querySelector(".settings-detail__title")?.textContent).toBe("运行环境与窗口偏好");
    await type(search, "nothing-like-this");
    expect(page.querySelector(".settings-nav__empty")?.textContent).toBe(settingsTexts.noMatch);
    expect(page.querySelector(".settings-detail__title")?.textContent).toBe("运行环境与窗口偏好");
  });
});

describe("display section", () => {
  it("shows an older stored size as its nearest and stores that at once", async () => {
    launcher();
    window.localStorage.setItem("orvalesk.font-size", "14");
    const page = await render(<SettingsPage />);
    await openSection(page, "外观与显示");
    expect(page.querySelector('[aria-label="界面缩放比例"] [aria-checked="true"]')?.textContent).toBe("紧凑 (90%)");
    expect(window.localStorage.getItem("orvalesk.font-size")).toBe("18");
    expect(document.documentElement.style.fontSize).toBe("18px");
  });
});

describe("runtime section", () => {
  it("names the tray close action for what it does on a desktop without a tray, and follows the tray's coming", async () => {
    const fake = launcher();
    fake.settings = { trayAvailable: false };
    const page = await render(<SettingsPage />);
    await openSection(page, "运行与窗口");
    const closeChoices = () => texts(page, `[aria-label="${runtimeTexts.closeAction}"] [role=radio]`);
    expect(closeChoices()).toEqual(["每次询问", closeTexts.minimize, "直接退出"]);

    fake.settings = { trayAvailable: true };
    await act(async () => fake.emit("tray-state", { available: true }));
    expect(closeChoices()).toEqual(["每次询问", "最小化到托盘", "直接退出"]);
  });
});

describe("storage section", () => {
  it("changes nothing and says nothing when the folder picker is cancelled", async () => {
    const fake = launcher({ select_settings_directory: () => null });
    const page = await render(<SettingsPage />);
    await openSection(page, "存储与缓存");
    await click(page, `${storageTexts.change}应用安装目录`);
    await settle();
    expect(page.querySelector(".settings-message")).toBeNull();
    expect(fake.calls.some(([name]) => name === "save_device_settings")).toBe(false);
    expect(button(page, `${storageTexts.change}下载临时目录`).disabled).toBe(false);
  });

  it("shows the picker's refusal, and saves a chosen folder for new tasks with its free space", async () => {
    let answer: unknown = () => Promise.reject("所选目录可用空间不足 1 GB。");
    const fake = launcher({ select_settings_directory: () => (answer as () => unknown)() });
    const page = await render(<SettingsPage />);
    await openSection(page, "存储与缓存");
    await click(page, `${storageTexts.change}下载临时目录`);
    await settle();
    expect(page.querySelector(".settings-message--error")?.textContent).toBe("所选目录可用空间不足 1 GB。");

    // The section reloads ("重新统计") before the next change, and the load takes the old message away.
    await click(page, storageTexts.recount);
    await settle();
    expect(page.querySelector(".settings-message")).toBeNull();
    answer = () => ({ path: "/mnt/big/downloads", availableBytes: 5 * 1024 ** 3 });
    await click(page, `${storageTexts.change}下载临时目录`);
    await settle();
    expect(page.querySelector(".settings-message--success")?.textContent).toBe("已更新路径，磁盘可用 5.0 GB。将在新建任务时生效。");
    const saved = fake.calls.filter(([name]) => name === "save_device_settings").map(([, args]) => args.settings);
    expect(saved).toEqual([{ ...settings, downloadDirectory: "/mnt/big/downloads" }]);
    const row = page.querySelector('[data-folder="downloadDirectory"]')!;
    expect(row.querySelector(".folder-row__path")?.textContent).toBe("/mnt/big/downloads");
    expect(row.querySelector(".chip")?.textContent).toBe("可用 5.0 GB");
  });

  it("clears the ticked caches, reports a failed category after '；' and counts anew", async () => {
    const fake = launcher({
      clear_cache_categories: (args) =>
        (args.categories as string[]).map((category) =>
          category === "resourceCache"
            ? { category, clearedBytes: 0, error: "资源缓存目录无效。" }
            : { category, clearedBytes: 4096, error: null },
        ),
    });
    const resources = createResourceState(testSession.user.id);
    const page = await render(
      <ResourceStateContext.Provider value={resources}>
        <SettingsPage />
      </ResourceStateContext.Provider>,
    );
    await openSection(page, "存储与缓存");
    const boxes = [...page.querySelectorAll<HTMLInputElement>('.cache-row input[type="checkbox"]')];
    expect(boxes.map((box) => box.checked)).toEqual([true, false]);
    await act(async () => boxes[1]!.click());
    await click(page, storageTexts.clear("5.0 KB"));
    await settle();
    expect(fake.calls.find(([name]) => name === "clear_cache_categories")?.[1]).toEqual({
      categories: ["downloadTemporary", "resourceCache"],
    });
    expect(page.querySelector(".cache-group .settings-message")?.textContent).toBe("已清理 4.0 KB；资源缓存目录无效。");
    expect(boxes.map((box) => box.checked)).toEqual([false, false]);
    expect(button(page, storageTexts.clear("0 B")).disabled).toBe(true);
    expect(fake.calls.filter(([name]) => name === "get_cache_stats")).toHaveLength(2);
    // The cleared tasks leave the resource state through a new snapshot.
    expect(fake.calls.filter(([name]) => name === "get_local_resource_snapshot")).toHaveLength(1);
    resources.stop();
  });

  it("says that the storage dialog reads the drives until they answer, not that no space is free", async () => {
    let answer: (drives: unknown) => void = () => {};
    launcher({ get_system_drives: () => new Promise((resolve) => (answer = resolve)) });
    stubFetch(() => json(200, { games: [] }));
    const page = await render(<SettingsPage />);
    await openSection(page, "存储与缓存");
    await click(page, storageTexts.manage);
    await settle();
    const dialog = page.querySelector<HTMLDialogElement>("dialog.storage-dialog")!;
    expect(dialog.querySelector(".installed-list__empty")?.textContent).toBe(storageDialogTexts.reading);
    await act(async () =>
      answer([{ driveLetter: "/", volumeName: "系统", isSystem: true, availableBytes: 3072, totalBytes: 9000, isDefaultInstallDir: true, defaultBasePath: "/data/apps" }]),
    );
    await settle();
    expect(dialog.querySelector(".installed-list__empty")?.textContent).toBe(`${storageDialogTexts.empty}${storageDialogTexts.emptyFree("3.0 KB")}`);
  });

  it("keeps the storage dialog open on Escape while an uninstallation runs", async () => {
    let finish: (value: null) => void = () => {};
    launcher({
      get_system_drives: () => [
        { driveLetter: "/", volumeName: "系统", isSystem: true, availableBytes: 0, totalBytes: 0, isDefaultInstallDir: true, defaultBasePath: "/data/apps" },
      ],
      get_installed_applications_storage: () => [
        { gameId: "demo-lab", releaseId: "r1", installedVersion: "0.9.2-beta.3", installLocation: "/data/apps/demo-lab", driveLetter: "/", sizeBytes: 2048 },
      ],
      uninstall_installed_game: () => new Promise((resolve) => (finish = resolve)),
    });
    stubFetch(() => json(200, { games: [] }));
    const stopConfirm = onPageEvent("orvalesk:confirm", (request) => request.resolve(true));
    const page = await render(<SettingsPage />);
    await openSection(page, "存储与缓存");
    await click(page, storageTexts.manage);
    await settle();
    const dialog = page.querySelector<HTMLDialogElement>("dialog.storage-dialog")!;
    expect(dialog.open).toBe(true);
    expect(dialog.querySelector(".space-bar__segment")).toBeNull();
    expect(dialog.querySelector(".app-card__meta")?.textContent).toBe("v1.0.0 · 2.0 KB");
    await click(dialog, `${storageDialogTexts.uninstall} demo-lab`);
    await settle();
    await act(async () => dialog.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(dialog.open).toBe(true);
    await act(async () => finish(null));
    await settle();
    await act(async () => dialog.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(dialog.open).toBe(false);
    stopConfirm();
  });
});

describe("profile section", () => {
  it("refuses blank names and explains a profile changed elsewhere", async () => {
    launcher();
    const { calls } = stubFetch((call) =>
      call.method === "PATCH"
        ? json(412, { detail: "资料已变更", code: "PROFILE_CHANGED" })
        : json(200, { displayName: "李老师", accountName: "t001" }, { ETag: '"p1"' }),
    );
    profileStore.set({ displayName: "李老师", accountName: "t001", etag: '"p1"' });
    const page = await render(<SettingsPage />);
    const input = page.querySelector<HTMLInputElement>(`input[aria-label="${profileTexts.displayName}"]`)!;
    expect(input.maxLength).toBe(64);
    await type(input, "   ");
    await click(page, profileTexts.save);
    expect(page.querySelector(".settings-message")?.textContent).toBe(profileTexts.length);
    await type(input, "王老师");
    await click(page, profileTexts.save);
    await settle();
    expect(page.querySelector(".settings-message")?.textContent).toBe(profileTexts.changedElsewhere);
    expect(calls.find((call) => call.method === "PATCH")?.headers["if-match"]).toBe('"p1"');
  });
});

describe("about section", () => {
  it("shows nothing after a cancelled log export, the locate button after an export, and keeps both on a later cancel", async () => {
    let exported: string | null = null;
    const fake = launcher({ export_redacted_logs: () => exported, reveal_exported_log: () => null });
    const page = await render(<SettingsPage />);
    await openSection(page, "关于平台");
    expect(page.querySelector(".about-hero__version")?.textContent).toContain("v0.2.33 (b1)");
    await click(page, aboutTexts.exportLog);
    await settle();
    expect(page.querySelector(".settings-message")).toBeNull();
    expect(() => button(page, aboutTexts.reveal)).toThrow();
    exported = "/home/u/launcher-log.txt";
    await click(page, aboutTexts.exportLog);
    await settle();
    expect(page.querySelector(".settings-message")?.textContent).toBe(aboutTexts.exported);
    // Cancelling a later export keeps what the earlier one said.
    exported = null;
    await click(page, aboutTexts.exportLog);
    await settle();
    expect(page.querySelector(".settings-message")?.textContent).toBe(aboutTexts.exported);
    await click(page, aboutTexts.reveal);
    expect(fake.calls.at(-1)).toEqual(["reveal_exported_log", { path: "/home/u/launcher-log.txt" }]);
  });

  it("holds a manifest above a too-old build with the error-styled message and an enabled download", async () => {
    const manifest = {
      schemaVersion: 1,
      canonicalization: "launcher-manifest-v1",
      signatureAlgorithm: "rsa-sha256-pkcs1",
      version: "0.4.0",
      channel: "stable",
      platform: "linux-x86_64",
      notes: "修复若干问题",
      artifactPath: "/a",
      minimumVersion: "0.3.0",
      signedPayload: "p",
      signature: "s",
      mandatory: false,
      size: 1024 ** 3,
      sha256: "a".repeat(64),
      publishedAt: "2026-12-01T00:00:00Z",
    };
    const fake = launcher({ verify_launcher_manifest: () => ({ ok: true }) });
    stubFetch(() => json(200, manifest));
    const page = await render(<SettingsPage />);
    await openSection(page, "关于平台");
    await click(page, aboutTexts.check);
    await settle();
    expect(fake.calls.some(([name]) => name === "verify_launcher_manifest")).toBe(true);
    expect(page.querySelector(".settings-message--error")?.textContent).toBe(updateTexts.blocked);
    expect(page.querySelector(".update-box__title")?.textContent).toContain("发现新版本: 0.4.0");
    expect(button(page, aboutTexts.install).disabled).toBe(false);
  });
});
