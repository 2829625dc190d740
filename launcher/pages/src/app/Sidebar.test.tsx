import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { DownloadTaskView } from "../events";
import { cleanup, click, render } from "../testing/render";
import { sidebarTexts } from "../texts";
import { Sidebar } from "./Sidebar";

afterEach(async () => {
  await cleanup();
});

function tasks(count: number, state: DownloadTaskView["state"]): DownloadTaskView[] {
  return Array.from({ length: count }, (_, i) => ({
    taskId: `${state}-${i}`,
    gameId: "g",
    releaseId: "r",
    resourceId: "installer",
    state,
    totalBytes: 1,
    downloadedBytes: 0,
    scope: "release",
    ownerId: "r",
  }));
}

const user = { displayName: "李老师", detail: "化工学院" };

async function sidebar(props: Partial<Parameters<typeof Sidebar>[0]> = {}) {
  const onCollapsedChange = vi.fn();
  const onSignOut = vi.fn();
  const view = await render(
    <Sidebar
      activeId="resource"
      tasks={[]}
      collapsed
      onCollapsedChange={onCollapsedChange}
      user={user}
      signingOut={false}
      onSignOut={onSignOut}
      {...props}
    />,
  );
  return { view, onCollapsedChange, onSignOut };
}

describe("sidebar", () => {
  it.each([
    [[], null, "下载中心（Ctrl+3）"],
    // Paused tasks count on the badge, but are never said to be in progress.
    [tasks(2, "paused").concat(tasks(3, "completed")), "2", "下载中心：2 个任务已暂停"],
    [tasks(1, "downloading").concat(tasks(1, "paused")), "2", "下载中心：1 个任务进行中 · 1 个任务已暂停"],
    [tasks(100, "queued"), "99+", "下载中心：100 个任务进行中"],
  ])("counts active downloads on the rail", async (list, badge, tooltip) => {
    const { view } = await sidebar({ tasks: list });
    const item = view.querySelector<HTMLElement>('[aria-label="下载中心（Ctrl+3）"]')!;
    expect(item.querySelector(".sidebar__badge")?.textContent ?? null).toBe(badge);
    expect(item.dataset.hint).toBe(tooltip);
  });

  it("marks the catalog for a resource page and pins open from the brand", async () => {
    const { view, onCollapsedChange } = await sidebar();
    expect(view.querySelector("[aria-current=page]")?.getAttribute("aria-label")).toBe("资源库（Ctrl+2）");
    await act(async () => view.querySelector<HTMLElement>(`[aria-label="${sidebarTexts.pin}"]`)!.click());
    expect(onCollapsedChange).toHaveBeenCalledWith(false);
  });

  it("opens the user menu, closes it on Escape, and signs out from it", async () => {
    const { view, onSignOut } = await sidebar({ collapsed: false });
    const card = view.querySelector<HTMLButtonElement>(".sidebar__user-card")!;
    expect(card.textContent).toBe("李李老师化工学院");
    await act(async () => card.click());
    expect(view.querySelector("[role=menu]")).not.toBeNull();
    await act(async () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(view.querySelector("[role=menu]")).toBeNull();
    await act(async () => card.click());
    await click(view, sidebarTexts.signOut);
    expect(onSignOut).toHaveBeenCalledTimes(1);
  });
});
