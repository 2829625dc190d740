import { afterEach, describe, expect, it } from "vitest";

import { installFakeBridge, removeBridge } from "../testing/fakeBridge";
import { appStore, applyStoredWindowMode, readCloseAction, resetAppForTests, setWindowMode } from "./app";

afterEach(() => {
  removeBridge();
  resetAppForTests();
});

const settings = { language: "zh-CN", windowMode: "windowed", closeAction: "exit" };

describe("window mode", () => {
  it("applies the stored mode, and leaves the window alone when the settings cannot be read", async () => {
    let fake = installFakeBridge({ get_device_settings: () => ({ ...settings, windowMode: "fullscreen" }), set_window_mode: () => null });
    await applyStoredWindowMode();
    expect(fake.calls.at(-1)).toEqual(["set_window_mode", { mode: "fullscreen" }]);
    expect(appStore.get()).toMatchObject({ windowMode: "fullscreen", fullscreen: true });

    resetAppForTests();
    fake = installFakeBridge({ get_device_settings: () => ({ ...settings, windowMode: "tiled" }) });
    await applyStoredWindowMode();
    expect(fake.calls.map(([name]) => name)).toEqual(["get_device_settings"]);
    expect(appStore.get().windowMode).toBe("windowed");
  });

  it("keeps a mode set from the settings page, and reports only the command's own failure", async () => {
    const fake = installFakeBridge({
      get_device_settings: () => settings,
      set_window_mode: () => null,
      save_device_settings: () => Promise.reject("磁盘已满"),
    });
    await expect(setWindowMode("maximized")).resolves.toBeUndefined();
    expect(fake.calls.at(-1)).toEqual(["save_device_settings", { settings: { ...settings, windowMode: "maximized" } }]);
    expect(appStore.get().windowMode).toBe("maximized");

    fake.calls.length = 0;
    await setWindowMode("windowed");
    expect(fake.calls.map(([name]) => name)).toEqual(["set_window_mode", "get_device_settings"]);

    installFakeBridge({ set_window_mode: () => Promise.reject("窗口模式无效。") });
    await expect(setWindowMode("fullscreen")).rejects.toBe("窗口模式无效。");
  });

  it("reads the close action, or none from settings that fail or hold another value", async () => {
    installFakeBridge({ get_device_settings: () => settings });
    expect(await readCloseAction()).toBe("exit");
    installFakeBridge({ get_device_settings: () => ({ ...settings, closeAction: "minimize" }) });
    expect(await readCloseAction()).toBeNull();
    installFakeBridge({ get_device_settings: () => Promise.reject("本机设置文件无效。") });
    expect(await readCloseAction()).toBeNull();
  });
});
