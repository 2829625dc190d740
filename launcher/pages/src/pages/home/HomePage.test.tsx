import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { onPageEvent, type ToastRequest } from "../../events";
import type { RunRecord } from "../../events";
import { createResourceState, type ResourceStateHandle } from "../../resources/resourceStore";
import { ResourceStateContext } from "../../resources/useResourceState";
import { clearContentCaches, createContentClient } from "../../platform/contentClient";
import { parseHash } from "../../router";
import { loadSnapshot } from "../../state/launcherState";
import { installFakeBridge, removeBridge, type FakeBridge } from "../../testing/fakeBridge";
import { json, stubFetch } from "../../testing/fakeFetch";
import { releaseAnswer, stubPlatform, type PlatformGame } from "../../testing/platform";
import { cleanup, render, settle, settleUntil } from "../../testing/render";
import { freshPage, testSession } from "../../testing/reset";
import { Counter, countUpMs } from "./Counter";
import { HomePage, showcaseIntervalMs } from "./HomePage";
import { durationText, shortTime } from "./homeModel";

const ids = ["a", "b", "c", "d", "e"];
let toasts: ToastRequest[] = [];
let stops: Array<() => void> = [];
let handle: ResourceStateHandle;

function platform() {
  stubFetch((call) => {
    const path = new URL(call.url).pathname;
    if (path === "/v1/games") {
      return json(200, {
        games: ids.map((gameId) => ({ gameId, displayName: `课程${gameId}`, entitlement: { status: "allowed" }, isRecommended: gameId !== "e" })),
      });
    }
    if (path === "/api/me/entitlements") return json(200, { entitlements: ids.map((gameId) => ({ gameId, status: "allowed" })) });
    if (path === "/api/store/products") return json(200, []);
    return json(404, { detail: "无发行版本", code: "RELEASE_NOT_FOUND" });
  });
}

const launch = (gameId: string, startedAt: number): RunRecord => ({ gameId, startedAt, exitedAt: startedAt + 90, exitCode: 0, result: "completed" });
const installation = (gameId: string) => ({ gameId, releaseId: "r1", installedVersion: "1.0.0", verifiedAt: 1, rollbackAvailable: false });

async function show(
  bridge: Record<string, (args: Record<string, unknown>) => unknown>,
  games?: PlatformGame[] | (() => void),
): Promise<{ view: HTMLElement; fake: FakeBridge }> {
  const fake = installFakeBridge({ get_local_resource_snapshot: () => undefined, ...bridge });
  freshPage(testSession);
  clearContentCaches(testSession.user.id);
  if (typeof games === "function") games();
  else if (games) stubPlatform(games);
  else platform();
  handle = createResourceState(testSession.user.id);
  await handle.load(createContentClient({ accessToken: testSession.accessToken, userId: testSession.user.id }));
  const view = await render(
    <ResourceStateContext.Provider value={handle}>
      <HomePage route={parseHash("#home").route} />
    </ResourceStateContext.Provider>,
  );
  await act(async () =>
    loadSnapshot({
      downloads: [],
      installations: [installation("a"), installation("b"), installation("e")],
      launches: [launch("a", 1_700_000_000), launch("b", 1_700_000_500)],
      runningGameIds: ["a"],
    }),
  );
  await settle();
  return { view, fake };
}

beforeEach(() => {
  toasts = [];
  stops = [onPageEvent("orvalesk:toast", (t) => toasts.push(t))];
});
afterEach(async () => {
  await cleanup();
  handle?.stop();
  stops.forEach((stop) => stop());
  removeBridge();
  vi.unstubAllGlobals();
});

const card = (view: HTMLElement, section: string, name: string) =>
  view.querySelector<HTMLElement>(`section[aria-label="${section}"] article[aria-label="${name}"]`);
const buttonIn = (element: HTMLElement | null, label: string) =>
  [...(element?.querySelectorAll("button") ?? [])].find((b) => b.textContent === label);

describe("home page", () => {
  it("refuses a second launch while an application runs", async () => {
    const { view, fake } = await show({});
    const other = card(view, "继续实训", "课程b");
    await act(async () => buttonIn(other, "继续实训")!.click());
    expect(toasts).toContainEqual({ message: "已有仿真软件在运行中，请先结束当前软件", tone: "info" });
    expect(fake.calls.some(([name]) => name === "launch_installed_game")).toBe(false);
    // The running one offers no launch, and the installed one without records is on the shelf but not the rail.
    expect(buttonIn(card(view, "继续实训", "课程a"), "运行中")).toBeTruthy();
    expect(card(view, "继续实训", "课程e")).toBeNull();
    expect(card(view, "资源库精选", "课程e")).toBeTruthy();
  });

  it("shows a failed launch and does not reload the snapshot", async () => {
    const { view, fake } = await show({ launch_installed_game: () => Promise.reject({ code: "LAUNCH_FAILED", message: "可执行文件缺失" }) });
    await act(async () => loadSnapshot({ downloads: [], installations: [installation("b")], launches: [launch("b", 1_700_000_500)], runningGameIds: [] }));
    fake.calls.length = 0;
    await act(async () => buttonIn(card(view, "继续实训", "课程b"), "继续实训")!.click());
    await settle();
    expect(fake.calls.map(([name]) => name)).toEqual(["launch_installed_game"]);
    expect(fake.calls[0]![1]).toMatchObject({ gameId: "b", gameName: "课程b", userId: "u1", accountName: "t001" });
    expect(toasts.at(-1)).toEqual({ message: "启动失败：可执行文件缺失", tone: "error" });
  });

  it("shows an installation of another version than the current release as installed, with its update offered", async () => {
    // Rolled back: 1.0.0 on this machine, 1.1.0 current; the launcher would refuse to start 1.0.0.
    const games = [
      { gameId: "a", displayName: "课程a", release: { releaseId: "r2", version: "1.1.0" } },
      { gameId: "b", displayName: "课程b" },
    ];
    const { view, fake } = await show({}, games);
    await act(async () => loadSnapshot({ downloads: [], installations: [installation("a")], launches: [launch("a", 1_700_000_000)], runningGameIds: [] }));
    await settleUntil(() => handle.store.get().byGameId.a?.status === "update-available");
    await settle();
    const rail = card(view, "继续实训", "课程a");
    expect(buttonIn(rail, "前往更新")).toBeTruthy();
    expect(buttonIn(rail, "获取课程")).toBeUndefined();
    const shelf = card(view, "资源库精选", "课程a");
    expect(shelf?.querySelector(".home-shelf__pill")?.textContent).toBe("有更新");
    expect([...view.querySelectorAll('section[aria-label="资源库精选"] article')][0]).toBe(shelf);
    expect(buttonIn(view.querySelector(".home-showcase"), "启动仿真教学")).toBeUndefined();
    await act(async () => buttonIn(rail, "前往更新")!.click());
    expect(window.location.hash).toBe("#resource/a");
    expect(fake.calls.some(([name]) => name === "launch_installed_game")).toBe(false);
  });

  it("marks each shelf card with the state the status chips give it on every page", async () => {
    const past = "2020-01-01T00:00:00Z";
    const rights: Record<string, { status: string; expiresAt?: string }> = {
      a: { status: "allowed" },
      b: { status: "allowed" },
      c: { status: "allowed", expiresAt: past },
      d: { status: "allowed" },
    };
    const shelf = Object.keys(rights);
    const { view } = await show({}, () =>
      stubFetch((call) => {
        const path = new URL(call.url).pathname;
        if (path === "/v1/games") {
          return json(200, { games: shelf.map((gameId) => ({ gameId, displayName: `课程${gameId}`, entitlement: rights[gameId], isRecommended: true })) });
        }
        if (path === "/api/me/entitlements") return json(200, { entitlements: shelf.map((gameId) => ({ gameId, ...rights[gameId] })) });
        if (path === "/api/store/products") return json(200, []);
        if (path === "/v1/games/d/resources") return json(200, releaseAnswer("d", { releaseId: "r1", version: "1.0.0" }));
        return json(404, { detail: "无发行版本", code: "RELEASE_NOT_FOUND" });
      }),
    );
    const pills = () =>
      Object.fromEntries(
        [...view.querySelectorAll('section[aria-label="资源库精选"] article')].map((a) => [a.getAttribute("aria-label"), a.querySelector(".home-shelf__pill")?.textContent]),
      );
    await settleUntil(() => pills()["课程d"] === "可下载");
    // Running (a), installed (b), a right that expired (c), a current release to download (d).
    expect(pills()).toEqual({ 课程a: "仿真运行中", 课程b: "已安装", 课程c: "未开通", 课程d: "可下载" });
    await act(async () => loadSnapshot({ downloads: [], installations: [], launches: [], runningGameIds: [] }));
    await settle();
    // Nothing installed: a and b, entitled without a release, have no version yet.
    expect(pills()).toEqual({ 课程a: "暂无版本", 课程b: "暂无版本", 课程c: "未开通", 课程d: "可下载" });
    expect(Object.values(pills())).not.toContain("未下载");
  });

  it("pages the shelf by four, installed first, and ends a short page with the discover cards", async () => {
    const { view } = await show({});
    const names = () => [...view.querySelectorAll('section[aria-label="资源库精选"] article')].map((a) => a.getAttribute("aria-label"));
    expect(names()).toEqual(["课程a", "课程b", "课程e", "课程c"]);
    await act(async () => (view.querySelector('[aria-label="切换到第 2 页"]') as HTMLButtonElement).click());
    expect(names()).toEqual(["课程d"]);
    const discover = view.querySelectorAll(".home-shelf__discover");
    expect([...discover].map((d) => d.querySelector("strong")?.textContent)).toEqual(["探索更多课程", "离线资源与下载"]);
  });
});

describe("home showcase", () => {
  it("holds its course while focus or the pointer is inside, and moves on without them", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    try {
      const { view } = await show({});
      const showcase = view.querySelector<HTMLElement>(".home-showcase")!;
      const shown = () => showcase.querySelector(".home-showcase__title")?.textContent;
      const first = shown();
      const tick = () => act(async () => void vi.advanceTimersByTime(showcaseIntervalMs));
      await act(async () => showcase.querySelector<HTMLButtonElement>(".home-showcase__title button")!.focus());
      await tick();
      await tick();
      expect(shown()).toBe(first);
      // Focus moving inside still holds it; leaving lets it go on.
      await act(async () => showcase.querySelector<HTMLButtonElement>(".home-showcase__actions button")!.focus());
      await tick();
      expect(shown()).toBe(first);
      await act(async () => (document.activeElement as HTMLElement).blur());
      await tick();
      const second = shown();
      expect(second).not.toBe(first);
      await act(async () => showcase.dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
      await tick();
      expect(shown()).toBe(second);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("home counters", () => {
  it("count up from 0 in 650 ms, never showing the value first", async () => {
    let now = 0;
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal("cancelAnimationFrame", () => {});
    vi.spyOn(performance, "now").mockImplementation(() => now);
    const view = await render(<Counter label="教学课程" value={8} />);
    const text = () => view.querySelector("strong")?.textContent;
    expect(text()).toBe("0");
    const frame = async (at: number) => {
      now = at;
      await act(async () => frames.shift()?.(at));
    };
    await frame(325);
    expect(text()).toBe("7");
    await frame(countUpMs);
    expect(text()).toBe("8");
    expect(frames).toHaveLength(0);
    vi.restoreAllMocks();
  });
});

describe("home figures", () => {
  it("writes short times and durations", () => {
    const now = new Date(2026, 2, 10, 12, 0);
    const at = (d: Date) => d.getTime() / 1000;
    expect(shortTime(0, now)).toBe("未开始");
    expect(shortTime(at(new Date(2026, 2, 10, 9, 5)), now)).toBe("今天 09:05");
    expect(shortTime(at(new Date(2026, 2, 9, 21, 40)), now)).toBe("昨天 21:40");
    expect(shortTime(at(new Date(2026, 0, 2, 8, 0)), now)).toBe("1月2日 08:00");
    expect(shortTime(at(new Date(2024, 10, 30, 8, 0)), now)).toBe("2024-11-30");
    expect([0, 59, 60, 3599, 3600, 7380].map(durationText)).toEqual(["< 1 分钟", "< 1 分钟", "1 分钟", "59 分钟", "1 小时 0 分钟", "2 小时 3 分钟"]);
  });
});
