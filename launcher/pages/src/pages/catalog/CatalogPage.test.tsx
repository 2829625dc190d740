import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { parseHash } from "../../router";
import { json, stubFetch } from "../../testing/fakeFetch";
import { button, cleanup, render, settleUntil } from "../../testing/render";
import { freshPage, testSession } from "../../testing/reset";
import { CatalogPage } from "./CatalogPage";

afterEach(async () => {
  await cleanup();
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
});
