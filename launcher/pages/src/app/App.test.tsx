import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { storageKeys } from "../storage";
import { installFakeBridge, removeBridge } from "../testing/fakeBridge";
import { button, cleanup, click, render, settle } from "../testing/render";
import { loginTexts, pageTitles, productName, titleBarTexts, workspaceTexts } from "../texts";
import { App } from "./App";

beforeEach(() => {
  window.location.hash = "";
  window.localStorage.clear();
});

afterEach(async () => {
  await cleanup();
  removeBridge();
  vi.unstubAllGlobals();
});

function title(container: HTMLElement): string | null {
  return container.querySelector(".title-bar__title")?.textContent ?? null;
}

// The calls a test is about: the signed-in report every fresh page makes is checked on its own.
function windowCalls(fake: { calls: Array<[string, Record<string, unknown>]> }) {
  return fake.calls.filter(([name]) => name !== "set_runtime_auth_state");
}

function deferred() {
  let resolve!: (value: unknown) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("login frame", () => {
  it("shows its own title bar with minimize and close, and no maximize", async () => {
    installFakeBridge();
    const view = await render(<App />);
    const bar = view.querySelector(".title-bar");
    expect(bar).not.toBeNull();
    expect(title(view)).toBe(productName);
    const labels = [...bar!.querySelectorAll("button")].map((b) => b.getAttribute("aria-label"));
    expect(labels).toEqual([titleBarTexts.minimize, titleBarTexts.close]);
  });

  it("window buttons call their commands and ignore rejections", async () => {
    const fake = installFakeBridge({
      minimize_window: () => null,
      close_window: () => Promise.reject({ code: "X", message: "无法关闭" }),
    });
    const view = await render(<App />);
    await click(view, titleBarTexts.minimize);
    await click(view, titleBarTexts.close);
    await settle();
    expect(windowCalls(fake)).toEqual([
      ["minimize_window", {}],
      ["close_window", {}],
    ]);
    expect(view.querySelector("[role=alert]")).toBeNull();
  });

  it("answers the launcher's close request by closing, in either frame", async () => {
    const fake = installFakeBridge({ close_window: () => null, transition_to_main: () => null });
    const view = await render(<App />);
    await act(async () => fake.emit("launcher:close-requested", null));
    await click(view, loginTexts.enter);
    await settle();
    await act(async () => fake.emit("launcher:close-requested", null));
    expect(fake.calls.filter(([name]) => name === "close_window")).toHaveLength(2);
  });
});

describe("transitions", () => {
  it("grows the window, then shows the workspace; back to login shrinks it", async () => {
    const grow = deferred();
    const fake = installFakeBridge({ transition_to_main: () => grow.promise, transition_to_login: () => null });
    const view = await render(<App />);

    await click(view, loginTexts.enter);
    expect(windowCalls(fake)).toEqual([["transition_to_main", { reducedMotion: false }]]);
    expect(button(view, loginTexts.entering).disabled).toBe(true);

    await act(async () => grow.resolve(null));
    await settle();
    expect(title(view)).toBe(pageTitles.home);

    await click(view, workspaceTexts.backToLogin);
    expect(fake.calls.at(-1)).toEqual(["transition_to_login", { reducedMotion: false }]);
    expect(title(view)).toBe(productName);
    expect(button(view, loginTexts.enter).disabled).toBe(false);
  });

  it.each([
    ["the stored motion choice", () => window.localStorage.setItem(storageKeys.motion, "reduce")],
    [
      "the system setting",
      () => vi.stubGlobal("matchMedia", (query: string) => ({ matches: query === "(prefers-reduced-motion: reduce)" })),
    ],
  ])("asks for reduced motion by %s", async (_, arrange) => {
    arrange();
    const fake = installFakeBridge({ transition_to_main: () => null });
    const view = await render(<App />);
    await click(view, loginTexts.enter);
    expect(windowCalls(fake)).toEqual([["transition_to_main", { reducedMotion: true }]]);
  });

  it("stays on the login frame and shows the message when growing fails", async () => {
    installFakeBridge({ transition_to_main: () => Promise.reject("窗口调整失败") });
    const view = await render(<App />);
    await click(view, loginTexts.enter);
    await settle();
    expect(title(view)).toBe(productName);
    expect(view.querySelector("[role=alert]")?.textContent).toBe("窗口调整失败");
    expect(button(view, loginTexts.enter).disabled).toBe(false);
  });

  it("works in a plain browser, where every command resolves at once", async () => {
    const view = await render(<App />);
    await click(view, loginTexts.enter);
    await settle();
    expect(title(view)).toBe(pageTitles.home);
  });
});

describe("workspace frame", () => {
  async function openWorkspace() {
    const fake = installFakeBridge({ transition_to_main: () => null, toggle_maximize: () => null });
    const view = await render(<App />);
    await click(view, loginTexts.enter);
    await settle();
    return { fake, view };
  }

  it("follows the window's maximized state through resize events", async () => {
    const { fake, view } = await openWorkspace();
    await click(view, titleBarTexts.maximize);
    expect(fake.calls.at(-1)).toEqual(["toggle_maximize", {}]);

    fake.windowState.maximized = true;
    await act(async () => fake.emit("window-resized", { width: 1280, height: 800 }));
    await settle();
    expect(() => button(view, titleBarTexts.restore)).not.toThrow();

    fake.windowState.fullscreen = true;
    await act(async () => fake.emit("window-resized", { width: 1280, height: 800 }));
    await settle();
    expect(() => button(view, titleBarTexts.restore)).toThrow();
    expect(() => button(view, titleBarTexts.maximize)).toThrow();
  });

  it("stops listening to resizes when it leaves", async () => {
    const { fake, view } = await openWorkspace();
    expect(fake.listenerCount("window-resized")).toBe(1);
    await click(view, workspaceTexts.backToLogin);
    expect(fake.listenerCount("window-resized")).toBe(0);
  });

  it("titles the page after the route", async () => {
    const { view } = await openWorkspace();
    await act(async () => {
      window.location.hash = "#/downloads";
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    expect(title(view)).toBe(pageTitles.downloads);
    await act(async () => {
      window.location.hash = "#resource/abc?tab=operations";
      window.dispatchEvent(new HashChangeEvent("hashchange"));
    });
    expect(title(view)).toBe(pageTitles.resource);
  });
});
