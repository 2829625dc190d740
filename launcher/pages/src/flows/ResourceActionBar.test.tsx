import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { onPageEvent, type ConfirmRequest, type InstallationView, type ToastRequest } from "../events";
import type { Release } from "../platform/checks";
import type { ResourceStatus } from "../resources/resourceState";
import { installFakeBridge, removeBridge } from "../testing/fakeBridge";
import { json, stubFetch } from "../testing/fakeFetch";
import { click, cleanup, render, settle } from "../testing/render";
import { renderWithResources } from "../testing/resources";
import { freshPage, testSession } from "../testing/reset";
import { resetContinuationForTests } from "./continuation";
import { ResourceActionBar } from "./ResourceActionBar";

const release: Release = {
  gameId: "g1",
  releaseId: "r1",
  applicationVersion: "1.0.0",
  releaseNotes: "",
  update: { required: false, allowLaunchWhileUpdateAvailable: true },
  resources: [{ resourceId: "installer", type: "installer", size: 1000, required: true }],
  patches: [],
};

let toasts: ToastRequest[] = [];
let stop = () => {};
beforeEach(() => {
  toasts = [];
  stop = onPageEvent("orvalesk:toast", (t) => toasts.push(t));
});
afterEach(async () => {
  await cleanup();
  stop();
  removeBridge();
  resetContinuationForTests();
  vi.unstubAllGlobals();
});

const drive = { driveLetter: "/", volumeName: "系统", availableBytes: 500, totalBytes: 10_000, isSystem: true, isDefaultInstallDir: true, defaultBasePath: "/home/u/apps" };

async function bar(handlers: Parameters<typeof installFakeBridge>[0], status: ResourceStatus = "available") {
  const fake = installFakeBridge(handlers);
  freshPage(testSession);
  const view = await render(
    <ResourceActionBar gameId="g1" displayName="力学实验" status={status} available release={release} compact={false} />,
  );
  return { view, fake };
}

const main = (view: HTMLElement) => view.querySelector<HTMLButtonElement>(".rsc-action__main")!;

describe("action bar", () => {
  it("a failed drive list shows inline and as a toast, and frees the bar", async () => {
    const { view } = await bar({ get_system_drives: () => Promise.reject("无法获取系统驱动器列表。") });
    await act(async () => main(view).click());
    await settle();
    expect(view.querySelector(".rsc-action__error")?.textContent).toBe("无法获取系统驱动器列表。");
    expect(toasts).toEqual([{ message: "无法获取系统驱动器列表。", tone: "error" }]);
    expect(main(view).textContent).toBe("下载安装");
    expect(main(view).disabled).toBe(false);
    expect(document.querySelector("dialog.install-dialog")).toBeNull();
  });

  it("a picked folder's own free space decides, and a failed key write keeps the dialog open", async () => {
    const { view, fake } = await bar({
      get_system_drives: () => [drive],
      select_settings_directory: () => ({ path: "/mnt/big", availableBytes: 1_000_000 }),
      ensure_install_directory: () => "/mnt/big",
      get_device_settings: () => ({ installDirectory: "/home/u/apps" }),
      save_device_settings: () => null,
      start_download: () => null,
    });
    await act(async () => main(view).click());
    await settle();
    const dialog = document.querySelector("dialog.install-dialog")!;
    // Nothing downloads before the person confirms: the card behind waits under its own label.
    expect(main(view).textContent).toBe("下载安装");
    const start = () => [...dialog.querySelectorAll("button")].find((b) => b.textContent === "开始安装")!;
    // Without a cover picture the placeholder names the game by its upper-cased id.
    expect(dialog.querySelector(".install-dialog__cover")?.textContent).toBe("G1");
    // 1000 bytes to install, 500 free on the system drive.
    expect(start().disabled).toBe(true);
    await act(async () => [...dialog.querySelectorAll("button")].find((b) => b.textContent === "更改目录...")!.click());
    await settle();
    expect(fake.calls.find(([name]) => name === "select_settings_directory")?.[1]).toEqual({ initial: "/home/u/apps", minimumFreeBytes: 67_108_864 });
    expect(dialog.querySelector(".install-dialog__path")?.textContent).toBe("/mnt/big/g1");
    expect(start().disabled).toBe(false);

    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    await act(async () => start().click());
    await settle();
    setItem.mockRestore();
    expect(toasts.at(-1)?.message).toMatch(/^准备安装目录失败：/);
    expect(document.querySelector("dialog.install-dialog")).not.toBeNull();
    expect(fake.calls.some(([name]) => name === "start_download")).toBe(false);

    await act(async () => start().click());
    await settle();
    expect(document.querySelector("dialog.install-dialog")).toBeNull();
    expect(window.localStorage.getItem("install_dir_g1")).toBe("/mnt/big");
    expect(fake.calls.filter(([name]) => name === "start_download")).toHaveLength(1);
  });

  it("offers no start of an installed version that is not the current release, only its update", async () => {
    const { view } = await bar({}, "update-available");
    expect([...view.querySelectorAll("button")].map((b) => b.textContent)).not.toContain("继续学习");
    expect(main(view).textContent).toBe("更新到新版本");
  });

  it("tells that the application starts when the start is asked for", async () => {
    const { view } = await bar({ launch_installed_game: () => new Promise(() => {}) }, "installed");
    await act(async () => main(view).click());
    await settle();
    expect(toasts).toEqual([{ message: "正在启动【力学实验】实训仿真环境…", tone: "success" }]);
  });

  it.each([
    ["版本回退", "确认回退"],
    ["卸载", "确认卸载"],
  ])("closes its menu once %s asks for its confirmation", async (item, title) => {
    stubFetch((call) => {
      const path = new URL(call.url).pathname;
      if (path === "/v1/games") return json(200, { games: [{ gameId: "g1", displayName: "力学实验", entitlement: { status: "allowed" } }] });
      if (path === "/api/me/entitlements") return json(200, { entitlements: [{ gameId: "g1", status: "allowed" }] });
      if (path === "/v1/games/g1/resources") return json(200, { gameId: "g1", releaseId: "r1", release });
      return json(404, { detail: "无", code: "HTTP_404" });
    });
    installFakeBridge({
      get_local_resource_snapshot: () => ({
        downloads: [],
        installations: [{ gameId: "g1", releaseId: "r1", installedVersion: "1.0.0", verifiedAt: 1, rollbackAvailable: true }],
        launches: [],
        runningGameIds: [],
      }),
    });
    const asked: ConfirmRequest[] = [];
    const stopAsking = onPageEvent("orvalesk:confirm", (request) => asked.push(request));
    const { view, handle } = await renderWithResources(
      <ResourceActionBar gameId="g1" displayName="力学实验" status="installed" available release={release} compact={false} />,
    );
    try {
      await click(view, "更多操作");
      await click(view, item);
      expect(asked.map((request) => request.options.title)).toEqual([title]);
      expect(view.querySelector(".rsc-action__menu")).toBeNull();
      expect(view.querySelector(".rsc-action__more-button")?.getAttribute("aria-expanded")).toBe("false");
      await act(async () => asked[0]!.resolve(false));
    } finally {
      stopAsking();
      handle.stop();
    }
  });
});

describe("action bar in a card", () => {
  const failed = "应用启动或运行失败。";
  const installed: InstallationView = { gameId: "g1", releaseId: "r1", installedVersion: "1.0.0", verifiedAt: 1, rollbackAvailable: false };

  // The bar as a catalog card holds it, with its launch failed once so that its message shows.
  async function inCard(status: ResourceStatus) {
    const fake = installFakeBridge({ launch_installed_game: () => Promise.reject(failed) });
    freshPage(testSession);
    fake.emit("installation-state", { gameId: "g1", installation: installed });
    const opened: string[] = [];
    const view = await render(
      <article onClick={() => opened.push("card")}>
        <ResourceActionBar gameId="g1" displayName="力学实验" status={status} available release={release} compact={false} />
      </article>,
    );
    if (status === "installed") {
      await act(async () => main(view).click());
      await settle();
      expect(view.querySelector(".rsc-action__error")?.textContent).toBe(failed);
    }
    return { view, fake, opened };
  }

  it.each([
    { where: "the strip the bar leaves empty", status: "installed", selector: ".rsc-action", opens: true },
    { where: "the row beside its buttons", status: "installed", selector: ".rsc-action__row", opens: true },
    { where: "its action button", status: "installed", selector: ".rsc-action__main", opens: false },
    { where: "its more button", status: "installed", selector: ".rsc-action__more-button", opens: false },
    { where: "its message", status: "installed", selector: ".rsc-action__error", opens: false },
    { where: "the holder of its disabled button", status: "running", selector: ".hint-holder", opens: false },
  ] as const)("a click on $where opens the card: $opens", async ({ status, selector, opens }) => {
    const { view, opened } = await inCard(status);
    opened.length = 0;
    await act(async () => view.querySelector<HTMLElement>(selector)!.click());
    expect(opened).toEqual(opens ? ["card"] : []);
  });

  it.each([
    { change: "a reinstall of the application", gameId: "g1", installation: { ...installed, verifiedAt: 2 }, stays: false },
    { change: "an uninstall of the application", gameId: "g1", installation: null, stays: false },
    { change: "an install of another application", gameId: "g2", installation: { ...installed, gameId: "g2" }, stays: true },
    { change: "its installation told again unchanged", gameId: "g1", installation: installed, stays: true },
  ])("its message after $change stays: $stays", async ({ gameId, installation, stays }) => {
    const { view, fake } = await inCard("installed");
    await act(async () => fake.emit("installation-state", { gameId, installation }));
    expect(view.querySelector(".rsc-action__error")?.textContent ?? "").toBe(stays ? failed : "");
  });
});
