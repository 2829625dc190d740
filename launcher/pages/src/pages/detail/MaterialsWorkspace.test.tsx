import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { DownloadTaskView } from "../../events";
import type { Actor } from "../../flows/actor";
import { installFakeBridge, removeBridge } from "../../testing/fakeBridge";
import { stubFetch, text, type FakeAnswer } from "../../testing/fakeFetch";
import { button, cleanup, render, settle } from "../../testing/render";
import { detailTexts } from "../../texts";
import type { MaterialList } from "./materials";
import { MaterialsWorkspace } from "./MaterialsWorkspace";

afterEach(async () => {
  await cleanup();
  removeBridge();
  vi.unstubAllGlobals();
});

const actor: Actor = { userId: "u1", accountName: "a", displayName: "d", accessToken: "t", deviceId: "dev", authorityBaseUrl: "http://127.0.0.1:5080" };
const list: MaterialList = {
  releaseId: "c1",
  scope: "content",
  resources: [{ resourceId: "manual-1", type: "manual", size: 10, required: false, scope: "content", contentId: "c1" }],
};
const completed: DownloadTaskView = {
  taskId: "t1",
  gameId: "g1",
  releaseId: "c1",
  resourceId: "manual-1",
  state: "completed",
  totalBytes: 10,
  downloadedBytes: 10,
  scope: "content",
  ownerId: "c1",
};

describe("materials workspace", () => {
  it.each([
    ["answers", text(206, "%"), true],
    ["is refused", text(404), false],
    ["gets no answer", "network" as const, false],
  ])("shows a manual in its frame only when its address %s", async (_, answer: FakeAnswer, shown) => {
    const token = "a".repeat(64);
    installFakeBridge({ get_cached_resource_token: () => token }, { fetchBase: "media://localhost/", streamBase: "" });
    const { calls } = stubFetch(() => (answer instanceof Response ? answer.clone() : answer));
    const view = await render(
      <MaterialsWorkspace actor={actor} gameId="g1" type="manual" list={list} downloads={[completed]} itemId={null} onSelect={() => {}} />,
    );
    await act(async () => button(view, detailTexts.readManual).click());
    await settle();
    expect(calls.map((c) => [c.url, c.headers.range])).toEqual([[`media://localhost/${token}`, "bytes=0-0"]]);
    expect(view.querySelector("iframe") !== null).toBe(shown);
    expect(view.querySelector(".detail-materials__placeholder")?.textContent?.includes(detailTexts.manualShowFailed) ?? false).toBe(!shown);
  });

  it("says so when no program of the system can open the shown manual", async () => {
    const token = "a".repeat(64);
    const fake = installFakeBridge(
      {
        get_cached_resource_token: () => token,
        open_cached_manual: () => Promise.reject({ code: "LOCAL_OPERATION_FAILED", message: "无法打开 PDF 手册。" }),
      },
      { fetchBase: "media://localhost/", streamBase: "" },
    );
    stubFetch(() => text(206, "%"));
    const view = await render(
      <MaterialsWorkspace actor={actor} gameId="g1" type="manual" list={list} downloads={[completed]} itemId={null} onSelect={() => {}} />,
    );
    await act(async () => button(view, detailTexts.readManual).click());
    await settle();
    expect(view.querySelector("iframe")).not.toBeNull();
    await act(async () => button(view, detailTexts.openInReader).click());
    await settle();
    expect(fake.calls.filter(([name]) => name === "open_cached_manual")).toEqual([
      ["open_cached_manual", { userId: "u1", gameId: "g1", releaseId: "c1", resourceId: "manual-1", scope: "content" }],
    ]);
    expect(view.querySelector("[role=alert]")?.textContent).toBe(detailTexts.readerFailed);
  });
});
