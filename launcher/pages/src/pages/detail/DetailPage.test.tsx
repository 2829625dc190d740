import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { clearContentCaches } from "../../platform/contentClient";
import type { ResourceStateHandle } from "../../resources/resourceStore";
import { parseHash } from "../../router";
import { applyInstallationState } from "../../state/launcherState";
import { installFakeBridge, removeBridge } from "../../testing/fakeBridge";
import { json, stubFetch } from "../../testing/fakeFetch";
import { cleanup, render, settleUntil } from "../../testing/render";
import { renderWithResources } from "../../testing/resources";
import { freshPage, testSession } from "../../testing/reset";
import { DetailPage } from "./DetailPage";

afterEach(async () => {
  await cleanup();
  removeBridge();
  vi.unstubAllGlobals();
});

const game = { gameId: "g1", displayName: "力学实验", summary: "简介", entitlement: { status: "allowed" }, version: "2.0.0" };
const release = {
  gameId: "g1",
  releaseId: "r1",
  release: {
    applicationVersion: "2.0.0",
    releaseNotes: "修复问题",
    update: { required: true, allowLaunchWhileUpdateAvailable: false },
    resources: [
      { resourceId: "installer", type: "installer", size: 5 * 1024 * 1024, required: true, sha256: "a".repeat(64), relativePath: "setup.exe" },
      { resourceId: "video-1", type: "video", size: 2048, required: false, title: "演示一", sha256: "b".repeat(64), relativePath: "v.webm" },
    ],
    patches: [],
  },
};

function platform(answers: { release: "found" | "missing"; version?: () => string }) {
  stubFetch((call) => {
    const path = new URL(call.url).pathname;
    if (path === "/v1/games") return json(200, { games: [game] });
    if (path === "/api/me/entitlements") return json(200, { entitlements: [{ gameId: "g1", status: "allowed" }] });
    if (path === "/v1/games/g1/resources") {
      const version = answers.version?.() ?? "2.0.0";
      return answers.release === "found"
        ? json(200, { ...release, release: { ...release.release, applicationVersion: version } })
        : json(404, { detail: "暂无发行版本", code: "RELEASE_NOT_FOUND" });
    }
    if (path === "/v1/games/g1/content") return json(404, { detail: "暂无介绍内容", code: "CONTENT_NOT_AVAILABLE" });
    return json(404, { detail: "无", code: "HTTP_404" });
  });
}

async function show(): Promise<HTMLElement> {
  installFakeBridge({ get_launch_runtime_summary: () => ({ totalDurationSeconds: 0, latest: null }), get_operation_records: () => [] });
  freshPage(testSession);
  const view = await render(<DetailPage route={parseHash("#resource/g1").route} />);
  await settleUntil(() => view.querySelector(".detail-profile") !== null || view.querySelector(".detail__state") !== null);
  return view;
}

/** The page in a workspace whose resource state has the application installed at 2.0.0. */
async function showInstalled(): Promise<{ view: HTMLElement; handle: ResourceStateHandle }> {
  installFakeBridge({
    get_launch_runtime_summary: () => ({ totalDurationSeconds: 0, latest: null }),
    get_operation_records: () => [],
    get_local_resource_snapshot: () => ({
      downloads: [],
      installations: [{ gameId: "g1", releaseId: "r1", installedVersion: "2.0.0", verifiedAt: 1, rollbackAvailable: false }],
      launches: [],
      runningGameIds: [],
    }),
  });
  const { view, handle } = await renderWithResources(<DetailPage route={parseHash("#resource/g1").route} />);
  await settleUntil(() => view.querySelector(".rsc-action__main")?.textContent === "开始学习");
  return { view, handle };
}

describe("resource detail", () => {
  it("opens without a release: no installer size, no download, and no materials", async () => {
    platform({ release: "missing" });
    const view = await show();
    expect(view.querySelector(".detail-profile__rows")?.textContent).not.toContain("安装包大小");
    expect(view.querySelector(".detail-profile__rows")?.textContent).toContain("v2.0.0");
    expect(view.textContent).toContain("当前课程暂未附带额外视频或手册资源。");
    // The bar gives way to the note that a version is being prepared.
    expect(view.querySelector(".rsc-action__note")?.textContent).toBe("版本准备中 · 上架后可直接下载");
  });

  it("shows a failed refresh of a page already shown as a load failure, not as if nothing happened", async () => {
    platform({ release: "found" });
    const view = await show();
    stubFetch(() => "network");
    const refresh = view.querySelector<HTMLButtonElement>('.detail__top button[aria-label="刷新资源数据"]')!;
    await act(async () => refresh.click());
    await settleUntil(() => view.querySelector(".detail__state") !== null);
    expect(view.querySelector(".detail__state")?.textContent).toContain("资源详情加载失败");
    expect(view.querySelector(".detail__state")?.textContent).toContain("无法连接内容服务，请检查网络后重试。");
  });

  it("lists a release's videos when there is no content, with the installer's size and the update note", async () => {
    platform({ release: "found" });
    const view = await show();
    await settleUntil(() => view.querySelector(".detail-material-card") !== null);
    expect(view.querySelector(".detail-profile__rows")?.textContent).toContain("安装包大小5.0 MB");
    expect([...view.querySelectorAll(".detail-material-card strong")].map((e) => e.textContent)).toEqual(["演示一"]);
    const note = view.querySelector('section[aria-label="更新记录"]')?.textContent ?? "";
    expect(note).toContain("推荐更新");
    expect(note).toContain("修复问题");
  });

  it("checking for an update shows a new release as an update at once", async () => {
    let version = "2.0.0";
    platform({ release: "found", version: () => version });
    const { view, handle } = await showInstalled();
    version = "2.1.0";
    await act(async () => view.querySelector<HTMLButtonElement>(".rsc-action__more-button")!.click());
    await act(async () => [...view.querySelectorAll("button")].find((b) => b.textContent === "检查更新")!.click());
    await settleUntil(() => view.querySelector(".rsc-action__main")?.textContent === "更新到新版 v2.1.0");
    // Escape closes the menu and nothing else; a second one leaves the page.
    window.location.hash = "#resource/g1";
    await act(async () => view.querySelector<HTMLButtonElement>(".rsc-action__more-button")!.click());
    await act(async () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })));
    expect(view.querySelector(".rsc-action__menu")).toBeNull();
    expect(window.location.hash).toBe("#resource/g1");
    await act(async () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true })));
    expect(window.location.hash).toBe("#catalog");
    handle.stop();
  });

  it("the refresh button, like the update check, shows a new release as an update at once", async () => {
    let version = "2.0.0";
    platform({ release: "found", version: () => version });
    const { view, handle } = await showInstalled();
    version = "2.1.0";
    await act(async () => view.querySelector<HTMLButtonElement>('.detail__top button[aria-label="刷新资源数据"]')!.click());
    await settleUntil(() => view.querySelector(".rsc-action__main")?.textContent === "更新到新版 v2.1.0");
    handle.stop();
  });

  it("follows the current release read anew after an operation, over the catalog's older version", async () => {
    clearContentCaches(testSession.user.id);
    let version = "2.0.0";
    platform({ release: "found", version: () => version });
    const { view, handle } = await showInstalled();
    // The platform has moved on; the application is uninstalled.
    version = "2.1.0";
    await act(async () => applyInstallationState({ gameId: "g1", installation: null }));
    await settleUntil(() => view.querySelector(".detail-section__version")?.textContent === "v2.1.0");
    expect(view.querySelector(".rsc-action__main")?.textContent).toBe("下载安装");
    handle.stop();
  });
});
