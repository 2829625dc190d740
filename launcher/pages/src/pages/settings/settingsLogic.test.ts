import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { appearanceStore } from "../../appearance";
import { createContentClient } from "../../platform/contentClient";
import { storageKeys } from "../../storage";
import { json, stubFetch, stubFetchSequence } from "../../testing/fakeFetch";
import { contentTexts, syncTexts } from "../../texts";
import { interfaceSize, matchingSections, pullPreferences, pushPreferences, selectionAfterSearch } from "./settingsLogic";

const base = "http://127.0.0.1:5080";
let serial = 0;

function client() {
  serial += 1;
  return createContentClient({ accessToken: "t", userId: `sync-${serial}`, authorityBaseUrl: base });
}

beforeEach(() => {
  window.localStorage.clear();
  appearanceStore.set({ choice: "system", systemDark: false, motion: "full" });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("section search", () => {
  it("matches labels, descriptions and keywords without case, and keeps or moves the selection", () => {
    const keys = (text: string) => matchingSections(text).map((section) => section.key);
    expect(keys("  TRAY ")).toEqual(["runtime"]);
    expect(keys("")).toHaveLength(6);
    expect(keys("缓存")).toEqual(["storage"]);
    expect(keys("no such thing")).toEqual([]);
    expect(selectionAfterSearch("profile", matchingSections("tray"))).toBe("runtime");
    expect(selectionAfterSearch("about", matchingSections("no such thing"))).toBe("about");
  });
});

describe("interface size", () => {
  it.each([
    ["14", "18"],
    ["11", "18"],
    ["13", "20"],
    ["16", "20"],
    ["15", "24"],
    ["24", "24"],
    [14, "18"],
    [24, "24"],
    ["22", "20"],
    ["large", "20"],
    [null, "20"],
    [true, "20"],
  ])("maps %j to %s", (value, size) => {
    expect(interfaceSize(value)).toBe(size);
  });
});

describe("pushing preferences", () => {
  it("counts only a save the platform accepted as synchronised", async () => {
    const { calls } = stubFetchSequence(json(500, { detail: "偏好服务维护中" }));
    const c = client();
    const failed = await pushPreferences(c, "dark", "reduce");
    expect(failed).toEqual({ ok: false, message: syncTexts.syncFailed("偏好服务维护中") });
    expect(window.localStorage.getItem(storageKeys.lastSyncTime)).toBeNull();
    expect(JSON.parse(calls[0]!.body!)).toMatchObject({ theme: "dark", motion: "reduce", fontSize: "20", language: "zh-CN", cloudSyncEnabled: true, version: 1 });

    stubFetchSequence("network");
    expect(await pushPreferences(c, "dark", "reduce")).toEqual({ ok: false, message: syncTexts.syncFailed(contentTexts.network) });
    expect(window.localStorage.getItem(storageKeys.lastSyncTime)).toBeNull();

    stubFetchSequence(json(200, { theme: "dark" }));
    const done = await pushPreferences(c, "dark", "reduce");
    expect(done.ok).toBe(true);
    const time = window.localStorage.getItem(storageKeys.lastSyncTime);
    expect(time).not.toBeNull();
    expect(done.message).toBe(syncTexts.synced(time!));
  });
});

describe("pulling preferences", () => {
  it("applies only what the pages know, mapping the size as the display section does", async () => {
    stubFetchSequence(json(200, { theme: "sepia", motion: "reduce", fontSize: 14 }));
    const result = await pullPreferences(client());
    expect(result.ok).toBe(true);
    expect(appearanceStore.get()).toMatchObject({ choice: "system", motion: "reduce" });
    expect(window.localStorage.getItem(storageKeys.fontSize)).toBe("18");
    expect(document.documentElement.style.fontSize).toBe("18px");
  });

  it("leaves motion and size alone when only a theme comes", async () => {
    window.localStorage.setItem(storageKeys.fontSize, "24");
    stubFetchSequence(json(200, { theme: "dark" }));
    await pullPreferences(client());
    expect(appearanceStore.get()).toMatchObject({ choice: "dark", motion: "full" });
    expect(window.localStorage.getItem(storageKeys.fontSize)).toBe("24");
  });

  it("reports an empty platform record and a failure", async () => {
    stubFetch(() => json(404, {}));
    expect(await pullPreferences(client())).toEqual({ ok: true, message: syncTexts.nothingStored });
    stubFetchSequence(json(403, { detail: "无权读取" }));
    expect(await pullPreferences(client())).toEqual({ ok: false, message: syncTexts.pullFailed("无权读取") });
  });
});
