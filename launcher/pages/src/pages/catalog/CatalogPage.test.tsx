import { act, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { parseHash, type Route } from "../../router";
import { storageKeys } from "../../storage";
import { installFakeBridge, removeBridge } from "../../testing/fakeBridge";
import { json, stubFetch } from "../../testing/fakeFetch";
import { button, cleanup, render, settleUntil } from "../../testing/render";
import { renderWithResources } from "../../testing/resources";
import { freshPage, testSession } from "../../testing/reset";
import { CatalogPage, searchDebounceMs } from "./CatalogPage";

afterEach(async () => {
  vi.useRealTimers();
  await cleanup();
  removeBridge();
  vi.unstubAllGlobals();
});

describe("catalog page", () => {
  it("shows a failed refresh as a load failure instead of keeping the old list without a word", async () => {
    stubFetch((call) => {
      if (new URL(call.url).pathname === "/v1/games") return json(200, { games: [{ gameId: "g1", displayName: "力学实验", entitlement: { status: "allowed" } }] });
      return json(404, { detail: "无", code: "HTTP_404" });
    });
    freshPage(testSession);
    const view = await render(<CatalogPage route={parseHash("#catalog").route} />);
    await settleUntil(() => view.textContent?.includes("力学实验") === true);
    stubFetch(() => "network");
    await act(async () => button(view, "刷新资源").click());
    await settleUntil(() => view.querySelector(".catalog__state") !== null);
    expect(view.querySelector(".catalog__state")?.textContent).toContain("资源加载失败");
    expect(view.querySelector(".catalog__state")?.textContent).toContain("无法连接内容服务，请检查网络后重试。");
  });

  it("a refresh offers a switched current release as an update, though the catalog itself answers 304", async () => {
    let version = "1.0.0";
    const { calls } = stubFetch((call) => {
      const path = new URL(call.url).pathname;
      if (path === "/v1/games") {
        if (call.headers["if-none-match"] === '"games-1"') return json(304, null);
        return json(200, { games: [{ gameId: "g1", displayName: "力学实验", entitlement: { status: "allowed" } }] }, { ETag: '"games-1"' });
      }
      if (path === "/api/me/entitlements") return json(200, { entitlements: [{ gameId: "g1", status: "allowed" }] });
      if (path === "/v1/games/g1/resources") {
        const release = { applicationVersion: version, releaseNotes: "", update: { required: false, allowLaunchWhileUpdateAvailable: true }, resources: [] };
        return json(200, { gameId: "g1", releaseId: `r-${version}`, release }, { ETag: `"${version}"` });
      }
      return json(404, { detail: "无", code: "HTTP_404" });
    });
    installFakeBridge({
      get_local_resource_snapshot: () => ({
        downloads: [],
        installations: [{ gameId: "g1", releaseId: "r-1.0.0", installedVersion: "1.0.0", verifiedAt: 1, rollbackAvailable: false }],
        launches: [],
        runningGameIds: [],
      }),
    });
    const { view, handle } = await renderWithResources(<CatalogPage route={parseHash("#catalog").route} />);
    const main = () => view.querySelector(".catalog-card .rsc-action__main")?.textContent;
    await settleUntil(() => main() === "开始学习");
    version = "1.1.0";
    await act(async () => button(view, "刷新资源").click());
    await settleUntil(() => main() === "更新到新版 v1.1.0");
    const games = calls.filter((call) => new URL(call.url).pathname === "/v1/games");
    expect(games.at(-1)?.headers["if-none-match"]).toBe('"games-1"');
    handle.stop();
  });

  it("acts on a search pause and its panel keys only while it is the page shown", async () => {
    stubFetch((call) =>
      new URL(call.url).pathname === "/v1/games" ? json(200, { games: [] }) : json(404, { detail: "无", code: "HTTP_404" }),
    );
    freshPage(testSession);
    window.location.hash = "#catalog";
    let show!: (route: Route) => void;
    function Host() {
      const [route, setRoute] = useState(parseHash("#catalog").route);
      show = setRoute;
      return <CatalogPage route={route} />;
    }
    const view = await render(<Host />);
    const collapsed = () => window.localStorage.getItem(storageKeys.catalogFilterCollapsed);
    const key = (init: KeyboardEventInit) =>
      act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init })));
    vi.useFakeTimers();
    const input = view.querySelector<HTMLInputElement>(".catalog__search input")!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, "力");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    // Another page is shown before the pause ends: the search no longer changes the route.
    window.location.hash = "#home";
    await act(async () => show(parseHash("#home").route));
    await act(async () => void vi.advanceTimersByTime(searchDebounceMs * 2));
    expect(window.location.hash).toBe("#home");
    await key({ key: "]", ctrlKey: true });
    expect(collapsed()).toBeNull();

    await act(async () => show(parseHash("#catalog").route));
    // Each key does what its hint says, however often it is pressed.
    for (const [init, stored] of [
      [{ key: "]", ctrlKey: true }, "false"],
      [{ key: "]", ctrlKey: true }, "false"],
      [{ key: "[", ctrlKey: true }, "true"],
      [{ key: "[", ctrlKey: true }, "true"],
      [{ key: "+", code: "BracketRight", ctrlKey: true }, "false"],
    ] as Array<[KeyboardEventInit, string]>) {
      await key(init);
      expect(collapsed(), JSON.stringify(init)).toBe(stored);
    }
    expect(view.querySelector(".catalog-panel [data-hint]")?.getAttribute("data-hint")).toBe("收起分类面板 (Ctrl+[)");
  });
});
