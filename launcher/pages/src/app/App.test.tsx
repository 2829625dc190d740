import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { dispatchPageEvent } from "../events";
import { navigate, pageLink, resourceLink, returnFromResource } from "../router";
import { appStore, onRefreshRequest } from "../state/app";
import { sessionStore } from "../state/session";
import { storageKeys } from "../storage";
import { installFakeBridge, removeBridge, type FakeBridge } from "../testing/fakeBridge";
import { button, cleanup, click, render, settle, settleUntil } from "../testing/render";
import { freshPage, testSession } from "../testing/reset";
import { taskIdOf } from "../resources/resourceState";
import { sessionController } from "../session/appSession";
import { json, stubFetch, text } from "../testing/fakeFetch";
import { closeTexts, frameTexts, pageTitles, paletteTexts, signInTexts, titleBarTexts } from "../texts";
import { App } from "./App";

afterEach(async () => {
  await cleanup();
  removeBridge();
  vi.unstubAllGlobals();
});

const settings = {
  language: "zh-CN",
  windowMode: "maximized",
  closeAction: "prompt",
  installDirectory: "/i",
  downloadDirectory: "/d",
  resourceCacheDirectory: "/c",
};

type Handlers = Parameters<typeof installFakeBridge>[0];

/** The launcher with settings that can change, and every window command answering. */
function launcher(overrides: Partial<typeof settings> = {}, handlers: Handlers = {}): FakeBridge {
  let stored = { ...settings, ...overrides };
  const fake: FakeBridge = installFakeBridge({
    get_device_settings: () => stored,
    save_device_settings: (args) => {
      stored = args.settings as typeof stored;
      return null;
    },
    set_window_mode: (args) => {
      fake.windowState.maximized = args.mode === "maximized";
      fake.windowState.fullscreen = args.mode === "fullscreen";
      // As the launcher does once the window system has applied the change.
      setTimeout(() => fake.emit("window-resized", { width: 1400, height: 780 }), 0);
      return null;
    },
    transition_to_main: () => null,
    transition_to_login: () => null,
    hide_to_tray: () => null,
    close_window: () => null,
    minimize_window: () => null,
    toggle_maximize: () => null,
    ...handlers,
  });
  return fake;
}

function title(view: HTMLElement): string | null {
  return view.querySelector(".title-bar__title")?.textContent ?? null;
}

function names(fake: FakeBridge): string[] {
  return fake.calls.map(([name]) => name);
}

async function key(init: KeyboardEventInit, target: EventTarget = window) {
  await act(async () => {
    target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
  });
  // Navigation reaches the page through hashchange, a task of its own.
  await settle();
}

const bootstrapRecord = {
  schemaVersion: 1,
  environment: "test",
  serverTime: "2026-01-01T00:00:00Z",
  traceId: "t",
  capabilities: { krvLogin: true, catalog: true, store: true, announcements: true, fss: true, launcherManifest: true },
  api: { version: "v1", basePath: "/v1" },
  providers: [{ id: "krvlogin" }],
  content: { x: 1 },
};

/** The platform answers the bootstrap and the exchange; everything else gets no answer. */
function platform(): void {
  stubFetch((call) => {
    if (call.url.endsWith("/v1/bootstrap")) return json(200, bootstrapRecord);
    if (call.url.endsWith("/v1/auth/exchange")) return json(200, testSession);
    if (call.url.endsWith("/v1/auth/logout")) return text(204);
    return "network";
  });
}

/** Checks the platform, types the account and password and submits the form. */
async function signIn(view: HTMLElement): Promise<void> {
  await act(async () => sessionController.checkPlatform());
  const type = async (name: string, value: string) => {
    const input = view.querySelector<HTMLInputElement>(`.login-form input[name=${name}]`)!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  };
  await type("account", "t001");
  await type("password", "secret");
  await act(async () => view.querySelector<HTMLButtonElement>(".login-form button[type=submit]")!.click());
}

async function start(session = testSession) {
  const view = await render(<App />);
  await settle();
  // A restored session shows the workspace once its script has arrived (at once after the first test). The
  // first arrival compiles every page behind the workspace, which a loaded machine can take well past the
  // usual wait for: this one is bounded by the test's own limit only.
  if (appStore.get().mode === "main" && sessionStore.get()) await settleUntil(() => title(view) !== null, 25000);
  void session;
  return view;
}

describe("start", () => {
  it("shows the login form without a valid stored session and shrinks the window to it", async () => {
    const fake = launcher();
    freshPage({ ...testSession, refreshToken: "" });
    const view = await start();
    expect(view.querySelector(".login-frame")).not.toBeNull();
    // The update reminder of the login window reads the build information besides.
    const windowCalls = () => fake.calls.filter(([name]) => name !== "get_launcher_build_info");
    expect(windowCalls()).toEqual([["transition_to_login", { reducedMotion: false }]]);
    await cleanup();

    // A window that has the login shape already is left alone.
    fake.calls.length = 0;
    vi.stubGlobal("innerWidth", 360);
    vi.stubGlobal("innerHeight", 480);
    await start();
    expect(windowCalls()).toEqual([]);
  });

  it("opens the workspace with a valid stored session and applies the stored window mode", async () => {
    const fake = launcher();
    freshPage(testSession);
    const view = await start();
    expect(title(view)).toBe(pageTitles.home);
    expect(fake.calls).toContainEqual(["set_window_mode", { mode: "maximized" }]);
    expect(names(fake)).not.toContain("transition_to_login");
    expect(button(view, titleBarTexts.restore).dataset.hint).toBe(titleBarTexts.restoreTooltip);
  });

  it("shows the login form, not the workspace, while there is no session", async () => {
    launcher();
    freshPage(testSession);
    const view = await start();
    expect(title(view)).toBe(pageTitles.home);
    await act(async () => sessionStore.set(null));
    expect(appStore.get().mode).toBe("main");
    expect(view.querySelector(".workspace")).toBeNull();
    expect(view.querySelector(".login-frame")).not.toBeNull();
  });

  it.each<[string, () => unknown, string | null]>([
    ["enters the workspace", () => null, null],
    ["stays at the login form when the window cannot grow", () => Promise.reject("窗口调整失败"), signInTexts.workspaceFailed],
  ])("signs in from the login form and %s", async (_, grow, message) => {
    const fake = launcher({}, { transition_to_main: grow, delete_refresh_token: () => null, get_device_public_key: () => "p256:k", sign_device_proof: () => "s" });
    freshPage();
    platform();
    window.localStorage.setItem(storageKeys.motion, "reduce");
    const view = await start();
    await signIn(view);
    await settle();
    expect(fake.calls).toContainEqual(["transition_to_main", { reducedMotion: true }]);
    if (message) {
      expect(view.querySelector(".login-form__alert")?.textContent).toBe(message);
      expect(view.querySelector(".login-frame")).not.toBeNull();
    } else {
      expect(view.querySelector(".login-frame")).toBeNull();
      await settleUntil(() => title(view) !== null);
      expect(title(view)).toBe(pageTitles.home);
    }
  });
});

describe("close flow", () => {
  it("closes from the login frame without asking", async () => {
    const fake = launcher();
    freshPage();
    const view = await start();
    await act(async () => fake.emit("launcher:close-requested", null));
    await click(view, titleBarTexts.close);
    expect(names(fake).filter((n) => n === "close_window")).toHaveLength(2);
  });

  it.each([
    ["tray", [], "hide_to_tray", null],
    ["exit", [], "close_window", null],
    ["exit", ["paused"], null, closeTexts.exit],
    ["prompt", [], null, closeTexts.tray],
  ] as const)("close action %s with tasks %j", async (closeAction, states, command, preselected) => {
    const fake = launcher({ closeAction });
    freshPage(testSession);
    stubFetch(() => "network");
    const view = await start();
    for (const [i, state] of states.entries()) {
      const task = { taskId: "", gameId: `g${i}`, releaseId: "r", resourceId: "installer", state, totalBytes: 1, downloadedBytes: 0, scope: "release" as const, ownerId: "r" };
      // The signed-in user's task: its id follows the launcher's rule for this user.
      fake.emit("download-task-state", { task: { ...task, taskId: await taskIdOf(testSession.user.id, task) } });
    }
    // The resource state works out each task's owner with a digest of its own before it counts the task.
    const badge = () => view.querySelector(".sidebar__badge")?.textContent ?? null;
    await settleUntil(() => badge() === (states.length ? String(states.length) : null));
    fake.calls.length = 0;
    await act(async () => fake.emit("launcher:close-requested", null));
    await settle();
    expect(names(fake)).toEqual(command ? [command] : []);
    const dialog = view.querySelector<HTMLDialogElement>(".close-dialog");
    expect(dialog?.open ?? false).toBe(preselected !== null);
    if (preselected) {
      const checked = dialog!.querySelector<HTMLInputElement>("input[type=radio]:checked");
      expect(checked?.parentElement?.textContent).toContain(preselected);
      expect(dialog!.querySelector("[role=alert]")?.textContent ?? null).toBe(
        states.length ? closeTexts.bannerDownloads(1) : null,
      );
    }
    if (command === "hide_to_tray") expect(document.body.textContent).toContain(closeTexts.hiddenToTray);
  });

  it("remembers the choice when asked not to ask again", async () => {
    const fake = launcher({ closeAction: "prompt" });
    freshPage(testSession);
    const view = await start();
    await click(view, titleBarTexts.close);
    const dialog = view.querySelector<HTMLDialogElement>(".close-dialog")!;
    await act(async () => dialog.querySelector<HTMLInputElement>("input[type=checkbox]")!.click());
    await click(dialog, closeTexts.confirm);
    await settle();
    expect(fake.calls).toContainEqual(["save_device_settings", { settings: { ...settings, closeAction: "tray" } }]);
    expect(names(fake)).toContain("hide_to_tray");
    expect(dialog.open).toBe(false);

    fake.calls.length = 0;
    await act(async () => fake.emit("launcher:close-requested", null));
    await settle();
    expect(names(fake)).toEqual(["hide_to_tray"]);
  });

  it("offers and reports minimizing while the desktop shows no tray, and the tray once it does", async () => {
    const fake = launcher({ closeAction: "prompt" });
    fake.settings = { trayAvailable: false };
    freshPage(testSession);
    const view = await start();
    const dialog = view.querySelector<HTMLDialogElement>(".close-dialog")!;
    const choices = () => [...dialog.querySelectorAll(".close-dialog__choice")].map((c) => c.textContent);

    await click(view, titleBarTexts.close);
    expect(choices()).toEqual([closeTexts.minimize + closeTexts.recommended, closeTexts.exit]);
    await click(dialog, closeTexts.confirm);
    await settle();
    expect(names(fake)).toContain("hide_to_tray");
    // Only asked: nothing is said until the launcher reports the window minimized (a desktop without a
    // window manager leaves it where it is), and then once.
    expect(document.body.textContent).not.toContain(closeTexts.minimized);
    await act(async () => fake.emit("window-minimized", { minimized: false }));
    expect(document.body.textContent).not.toContain(closeTexts.minimized);
    await act(async () => fake.emit("window-minimized", { minimized: true }));
    expect(document.body.textContent).toContain(closeTexts.minimized);
    expect(document.body.textContent).not.toContain(closeTexts.hiddenToTray);
    expect(fake.listenerCount("window-minimized")).toBe(0);

    // A panel that shows tray icons comes while the dialog is open.
    await click(view, titleBarTexts.close);
    fake.settings = { trayAvailable: true };
    await act(async () => fake.emit("tray-state", { available: true }));
    expect(choices()).toEqual([closeTexts.tray + closeTexts.recommended, closeTexts.exit]);
    await click(dialog, closeTexts.confirm);
    await settle();
    expect(document.body.textContent).toContain(closeTexts.hiddenToTray);
  });

  it("keeps a choice made the moment the dialog shows", async () => {
    const fake = launcher({ closeAction: "prompt" });
    freshPage(testSession);
    const view = await start();
    const dialog = view.querySelector<HTMLDialogElement>(".close-dialog")!;
    const exit = () =>
      [...dialog.querySelectorAll<HTMLInputElement>("input[type=radio]")].find((r) =>
        r.parentElement?.textContent?.includes(closeTexts.exit),
      )!;
    // An earlier opening left exit chosen and the box ticked; the next opening starts over.
    await click(view, titleBarTexts.close);
    await act(async () => exit().click());
    await act(async () => dialog.querySelector<HTMLInputElement>("input[type=checkbox]")!.click());
    await click(dialog, closeTexts.cancel);
    expect(dialog.open).toBe(false);

    // Without act(), React renders on its own schedule, as in the web view: the user chooses in the first
    // moment the dialog is open, before anything else renders.
    const actEnvironment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    actEnvironment.IS_REACT_ACT_ENVIRONMENT = false;
    try {
      const chosen = new Promise<boolean[]>((resolve) => {
        const observer = new MutationObserver(() => {
          if (!dialog.open) return;
          observer.disconnect();
          const startedOver = [exit().checked, dialog.querySelector<HTMLInputElement>("input[type=checkbox]")!.checked];
          exit().click();
          dialog.querySelector<HTMLInputElement>("input[type=checkbox]")!.click();
          resolve(startedOver);
        });
        observer.observe(dialog, { attributes: true, attributeFilter: ["open"] });
      });
      fake.emit("launcher:close-requested", null);
      expect(await chosen).toEqual([false, false]);
      await new Promise((resolve) => setTimeout(resolve, 20));
      button(dialog, closeTexts.confirm).click();
      await new Promise((resolve) => setTimeout(resolve, 20));
    } finally {
      actEnvironment.IS_REACT_ACT_ENVIRONMENT = true;
    }
    await settle();
    expect(fake.calls).toContainEqual(["save_device_settings", { settings: { ...settings, closeAction: "exit" } }]);
    expect(names(fake).slice(-1)).toEqual(["close_window"]);
  });

  it("saves a remembered exit before it closes the window", async () => {
    let answerSave!: () => void;
    const fake = launcher(
      { closeAction: "prompt" },
      { save_device_settings: () => new Promise<null>((resolve) => (answerSave = () => resolve(null))) },
    );
    freshPage(testSession);
    const view = await start();
    await click(view, titleBarTexts.close);
    const dialog = view.querySelector<HTMLDialogElement>(".close-dialog")!;
    const exit = [...dialog.querySelectorAll<HTMLInputElement>("input[type=radio]")].find((r) =>
      r.parentElement?.textContent?.includes(closeTexts.exit),
    )!;
    await act(async () => exit.click());
    await act(async () => dialog.querySelector<HTMLInputElement>("input[type=checkbox]")!.click());
    await click(dialog, closeTexts.confirm);
    await settle();
    expect(fake.calls).toContainEqual(["save_device_settings", { settings: { ...settings, closeAction: "exit" } }]);
    expect(names(fake)).not.toContain("close_window");
    await act(async () => answerSave());
    await settle();
    expect(names(fake).slice(-1)).toEqual(["close_window"]);
  });

  it("ignores a close request while the window grows", async () => {
    let grow!: () => void;
    const fake = launcher({}, { transition_to_main: () => new Promise<null>((r) => (grow = () => r(null))), delete_refresh_token: () => null, get_device_public_key: () => "" });
    freshPage();
    platform();
    window.localStorage.setItem(storageKeys.motion, "reduce");
    const view = await start();
    await signIn(view);
    await settle();
    expect(names(fake)).toContain("transition_to_main");
    await act(async () => fake.emit("launcher:close-requested", null));
    expect(names(fake)).not.toContain("close_window");
    await act(async () => grow());
  });
});

describe("workspace frame", () => {
  it("follows the window's state through resize events", async () => {
    const fake = launcher({ windowMode: "windowed" });
    freshPage(testSession);
    const view = await start();
    expect(() => button(view, titleBarTexts.maximize)).not.toThrow();
    fake.windowState.maximized = true;
    await act(async () => fake.emit("window-resized", { width: 1280, height: 800 }));
    await settle();
    expect(() => button(view, titleBarTexts.restore)).not.toThrow();
  });

  it("synchronises the local state from the status button", async () => {
    const fields = { gameId: "g", releaseId: "r", resourceId: "installer", state: "queued", totalBytes: 1, downloadedBytes: 0, scope: "release", ownerId: "r" } as const;
    const task = { ...fields, taskId: await taskIdOf("u1", fields) };
    // Another user's task that still runs in the launcher is never counted.
    const other = { ...fields, taskId: await taskIdOf("u2", fields) };
    const fake = launcher({}, {
      get_local_resource_snapshot: () => ({ downloads: [task, other], installations: [], launches: [], runningGameIds: [] }),
    });
    freshPage(testSession);
    const view = await start();
    await click(view, titleBarTexts.statusDescription);
    await settleUntil(() => view.querySelector(".sidebar__badge") !== null);
    expect(fake.calls).toContainEqual(["get_local_resource_snapshot", { userId: "u1" }]);
    expect(document.body.textContent).toContain(titleBarTexts.statusSynced);
    await settle();
    expect(view.querySelector(".sidebar__badge")?.textContent).toBe("1");
  });

  it("answers its shortcuts anywhere, inputs included", async () => {
    launcher();
    freshPage(testSession);
    const view = await start();
    const palette = () => view.querySelector<HTMLDialogElement>(".palette")!;

    const input = document.createElement("input");
    view.append(input);
    await key({ key: "k", ctrlKey: true }, input);
    expect(palette().open).toBe(true);
    await key({ key: "k", ctrlKey: true });
    expect(palette().open).toBe(false);

    await key({ key: "3", ctrlKey: true });
    expect(title(view)).toBe(pageTitles.downloads);
    await key({ key: ",", metaKey: true });
    expect(title(view)).toBe(pageTitles.settings);
    await key({ key: "D", ctrlKey: true, shiftKey: true });
    expect(title(view)).toBe(pageTitles.settings);

    expect(view.querySelector(".sidebar--rail")).not.toBeNull();
    await key({ key: "b", ctrlKey: true });
    expect(window.localStorage.getItem(storageKeys.sidebarCollapsed)).toBe("false");
    expect(view.querySelector(".sidebar--rail")).toBeNull();
  });

  it("keeps home and a shown catalog mounted, and others only while shown", async () => {
    launcher();
    freshPage(testSession);
    const view = await start();
    const pages = () =>
      [...view.querySelectorAll<HTMLElement>(".page-area__page")].map(
        (p) => `${p.firstElementChild?.getAttribute("aria-label")}${p.hidden ? " (hidden)" : ""}`,
      );
    await act(async () => {
      window.location.hash = "#library?query=abc";
    });
    await settle();
    expect(window.location.hash).toBe("#catalog?query=abc");
    await act(async () => {
      window.location.hash = "#downloads";
    });
    await settle();
    expect(pages()).toEqual([
      `${pageTitles.home} (hidden)`,
      `${pageTitles.catalog} (hidden)`,
      pageTitles.downloads,
    ]);
  });

  it("returns from a resource to the catalog's search and scroll offset, and opens other pages at their top", async () => {
    launcher();
    freshPage(testSession);
    const view = await start();
    const area = view.querySelector<HTMLElement>(".page-area")!;
    await act(async () => navigate(pageLink("catalog", "化工")));
    await settle();
    area.scrollTop = 640;
    await act(async () => navigate(resourceLink("g1")));
    await settle();
    expect(title(view)).toBe(pageTitles.resource);
    area.scrollTop = 0;
    await act(async () => returnFromResource());
    await settle();
    expect(window.location.hash).toBe("#catalog?query=%E5%8C%96%E5%B7%A5");
    expect(area.scrollTop).toBe(640);

    // Any other page opens at its top.
    await act(async () => navigate(pageLink("downloads")));
    await settle();
    expect(title(view)).toBe(pageTitles.downloads);
    expect(area.scrollTop).toBe(0);
  });

  it("shows the refresh notice on F5 only while signed in", async () => {
    launcher();
    freshPage();
    await start();
    await act(async () => dispatchPageEvent("orvalesk:refresh-data"));
    expect(document.body.textContent).not.toContain(frameTexts.refreshing);
    await cleanup();

    freshPage(testSession);
    const cleared = vi.fn();
    const stop = onRefreshRequest(cleared);
    await start();
    await act(async () => dispatchPageEvent("orvalesk:refresh-data"));
    stop();
    expect(document.body.textContent).toContain(frameTexts.refreshing);
    expect(cleared).toHaveBeenCalledWith("u1");
  });

  it("offers pages and actions in the palette", async () => {
    launcher();
    freshPage(testSession);
    const view = await start();
    await click(view, titleBarTexts.search);
    const input = view.querySelector<HTMLInputElement>(".palette__input")!;
    expect(input.placeholder).toBe(paletteTexts.placeholder);
    await act(async () => {
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setValue.call(input, "下载");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    const options = [...view.querySelectorAll(".palette__name")].map((n) => n.textContent);
    expect(options).toEqual(["下载中心", paletteTexts.openDownloads]);
    await key({ key: "Enter" }, input);
    expect(title(view)).toBe(pageTitles.downloads);
  });
});
