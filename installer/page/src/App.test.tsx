import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";

import { App } from "./App";
import { InstallerPage } from "./controller";
import { deferred, installFakeBridge } from "./testing";

let root: Root | undefined;
let container: HTMLElement | undefined;

async function render(page: InstallerPage): Promise<HTMLElement> {
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  await act(async () => root!.render(<App page={page} />));
  return container;
}

afterEach(async () => {
  vi.useRealTimers();
  await act(async () => root?.unmount());
  container?.remove();
  delete window.__LAUNCHER__;
});

const byId = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
const activePanels = () => [...document.querySelectorAll(".panel--active")].map((panel) => panel.id);

describe("installer page", () => {
  it("shows one panel at a time and wires the controls", async () => {
    // The progress and countdown run on intervals; held here, so that a slow machine sees the first figures.
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const answer = deferred<string>();
    installFakeBridge({
      default_install_path: () => "/opt/Quillon Tarnwick",
      should_auto_install: () => false,
      install_payload: () => answer.promise,
    });
    await render(new InstallerPage(() => 0.5));
    expect(activePanels()).toEqual(["panel-home"]);
    for (const id of ["install-btn", "gear-btn", "agree", "path-input", "browse-btn", "path-error", "settings-cancel",
      "settings-save", "status-text", "terminal-logs", "launch-btn", "fail-text", "retry-btn", "close-btn", "tech-mask",
      "tech-bg", "scan-line"]) {
      expect(byId(id), id).not.toBeNull();
    }

    await act(async () => byId<HTMLInputElement>("agree").click());
    expect(byId<HTMLButtonElement>("install-btn").disabled).toBe(true);
    await act(async () => byId<HTMLInputElement>("agree").click());
    expect(byId<HTMLButtonElement>("install-btn").disabled).toBe(false);

    await act(async () => byId("gear-btn").click());
    expect(activePanels()).toEqual(["panel-settings"]);
    expect(byId<HTMLInputElement>("path-input").value).toBe("/opt/Quillon Tarnwick");
    expect(byId<HTMLInputElement>("path-input").readOnly).toBe(true);
    await act(async () => byId("settings-cancel").click());

    await act(async () => byId("install-btn").click());
    expect(activePanels()).toEqual(["panel-progress"]);
    expect(byId("status-text").textContent).toBe("0%");
    expect(byId<HTMLButtonElement>("close-btn").disabled).toBe(true);
    expect(byId("tech-mask").className).toContain("tech--visible");

    await act(async () => answer.resolve("Success"));
    expect(activePanels()).toEqual(["panel-done"]);
    expect(byId("launch-btn").textContent).toBe("立即启动 (3s)");
    expect(byId<HTMLButtonElement>("close-btn").disabled).toBe(false);
  });

  it("takes Enter in the folder field as save and Escape as cancel", async () => {
    installFakeBridge({
      default_install_path: () => "/opt/Quillon Tarnwick",
      should_auto_install: () => false,
      select_install_directory: () => "/srv/app.",
    });
    await render(new InstallerPage(() => 0.5));
    const key = async (name: string) =>
      act(async () => {
        byId("path-input").dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true }));
      });

    await act(async () => byId("gear-btn").click());
    await act(async () => byId("browse-btn").click());
    expect(byId<HTMLInputElement>("path-input").value).toBe("/srv/app.");
    await key("Enter");
    expect(activePanels()).toEqual(["panel-settings"]);
    expect(byId("path-error").textContent).toBe("路径不能以空格或 . 结尾");
    await key("Escape");
    expect(activePanels()).toEqual(["panel-home"]);
    await act(async () => byId("gear-btn").click());
    expect(byId<HTMLInputElement>("path-input").value).toBe("/opt/Quillon Tarnwick");
    expect(byId("path-error").textContent).toBe("");
  });
});
