import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { storageKeys } from "../storage";
import { installFakeBridge, removeBridge } from "../testing/fakeBridge";
import { pagesVersion, updateTexts } from "../texts";
import {
  automaticCheck,
  checkDue,
  evaluateManifest,
  manualCheck,
  manualInstallable,
  putOff,
  readRunningVersion,
  startUpdateSchedule,
  updateTiming,
  type LauncherManifest,
} from "./updateCheck";

export function manifestOf(version: string, minimumVersion = "0.2.0", mandatory = false): LauncherManifest {
  return {
    schemaVersion: 1,
    version,
    minimumVersion,
    mandatory,
    notes: "",
    size: 64 * 1024 ** 2,
    publishedAt: "2026-12-01T00:00:00Z",
  } as LauncherManifest;
}

beforeEach(() => window.localStorage.clear());

afterEach(() => {
  removeBridge();
  vi.useRealTimers();
});

describe("evaluation", () => {
  it.each([
    ["0.2.33", manifestOf("0.3.0"), { available: true, blocked: false, mandatory: false }],
    ["0.2.33", manifestOf("0.3.0", "0.3.0"), { available: true, blocked: true, mandatory: true }],
    ["0.3.0-beta.2", manifestOf("0.3.0"), { available: true, blocked: false, mandatory: false }],
    ["0.3.0", manifestOf("0.3.0", "0.2.0", true), { available: false, blocked: false, mandatory: true }],
  ])("running %s", (running, manifest, expected) => {
    expect(evaluateManifest(manifest, running)).toEqual(expected);
  });
});

describe("automatic check", () => {
  it("reminds of a newer version until it is put off, unless it is mandatory; a newer one reminds again", async () => {
    const source = (manifest: LauncherManifest) => () => Promise.resolve(manifest);
    expect(await automaticCheck(source(manifestOf("0.3.0")), "0.2.33", 1234)).toMatchObject({ blocked: false, mandatory: false });
    expect(window.localStorage.getItem(storageKeys.updateReminderLastCheck)).toBe("1234");
    putOff(manifestOf("0.3.0"));
    expect(await automaticCheck(source(manifestOf("0.3.0")), "0.2.33")).toBeNull();
    expect(await automaticCheck(source(manifestOf("0.3.0", "0.2.0", true)), "0.2.33")).toMatchObject({ mandatory: true });
    expect(await automaticCheck(source(manifestOf("0.3.1")), "0.2.33")).not.toBeNull();
    expect(await automaticCheck(source(manifestOf("0.2.33", "0.2.0", true)), "0.2.33")).toBeNull();
    expect(await automaticCheck(() => Promise.resolve(null), "0.2.33")).toBeNull();
  });

  it("ignores failures, including a manifest the launcher does not verify", async () => {
    const blocking = () => Promise.resolve(manifestOf("9.0.0", "9.0.0", true));
    expect(await automaticCheck(() => Promise.reject(new Error("offline")), "0.2.33")).toBeUndefined();
    expect(await automaticCheck(() => Promise.resolve(manifestOf("bogus")), "0.2.33")).toBeUndefined();
    const fake = installFakeBridge({ verify_launcher_manifest: () => Promise.reject("更新清单签名无效。") });
    expect(await automaticCheck(blocking, "0.2.33")).toBeUndefined();
    expect(fake.calls.map(([name]) => name)).toEqual(["verify_launcher_manifest"]);
    installFakeBridge({ verify_launcher_manifest: () => ({}) });
    expect(await automaticCheck(blocking, "0.2.33")).toMatchObject({ blocked: true, mandatory: true });
  });
});

describe("schedule", () => {
  it("checks first after the delay whatever the stored time, then only once 30 minutes have passed", () => {
    vi.useFakeTimers({ now: 10_000_000 });
    window.localStorage.setItem(storageKeys.updateReminderLastCheck, String(10_000_000 - 10 * 60_000));
    const check = vi.fn(() => window.localStorage.setItem(storageKeys.updateReminderLastCheck, String(Date.now())));
    const stop = startUpdateSchedule(updateTiming.firstCheckWorkspaceMs, check);
    vi.advanceTimersByTime(2_499);
    expect(check).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(check).toHaveBeenCalledTimes(1);
    // The first check wrote its time at 2.5 s: the tick at 30 min is 2.5 s short, the one at 31 min runs.
    vi.advanceTimersByTime(30 * 60_000 - 2_500);
    expect(check).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(60_000);
    expect(check).toHaveBeenCalledTimes(2);
    stop();
    vi.advanceTimersByTime(3_600_000);
    expect(check).toHaveBeenCalledTimes(2);
  });

  it("counts an absent or unreadable time as long ago", () => {
    expect(checkDue(0)).toBe(true);
    window.localStorage.setItem(storageKeys.updateReminderLastCheck, "yesterday");
    expect(checkDue(0)).toBe(true);
    window.localStorage.setItem(storageKeys.updateReminderLastCheck, "1000");
    expect(checkDue(1000 + updateTiming.spacingMs - 1)).toBe(false);
  });
});

describe("manual check", () => {
  const at = () => new Date("2026-12-14T08:30:00Z");

  it("reports the current version for no manifest and for an equal mandatory one", async () => {
    expect((await manualCheck(() => Promise.resolve(null), "0.2.33", at)).status).toBe("current");
    const equal = await manualCheck(() => Promise.resolve(manifestOf("0.2.33", "0.2.0", true)), "0.2.33", at);
    expect(equal.status).toBe("current");
    expect(equal.text).toMatch(/^当前已是最新版本，检查时间 .+。$/);
  });

  it("holds a newer manifest, and lets the button retry only after a failed download", async () => {
    const important = await manualCheck(() => Promise.resolve(manifestOf("0.3.0", "0.2.0", true)), "0.2.33", at);
    expect([important.status, important.text]).toEqual(["available", updateTexts.availableMandatory]);
    const blocked = await manualCheck(() => Promise.resolve(manifestOf("0.3.0", "0.3.0")), "0.2.33", at);
    expect([blocked.status, blocked.text, manualInstallable(blocked)]).toEqual(["blocked", updateTexts.blocked, true]);
    expect(manualInstallable({ ...blocked, status: "error", step: "download" })).toBe(true);
    expect(manualInstallable({ ...blocked, status: "error", step: "install" })).toBe(false);
    installFakeBridge({ verify_launcher_manifest: () => Promise.reject("更新清单签名无效。") });
    expect(await manualCheck(() => Promise.resolve(manifestOf("0.3.0")), "0.2.33", at)).toMatchObject({
      status: "error",
      text: "更新清单签名无效。",
      manifest: null,
    });
  });

  it("runs on the pages' own version outside the launcher or when the build information fails", async () => {
    expect(await readRunningVersion()).toEqual({ version: pagesVersion, channel: "stable" });
    installFakeBridge({ get_launcher_build_info: () => ({ version: "0.3.0-beta.2", channel: "beta" }) });
    expect(await readRunningVersion()).toEqual({ version: "0.3.0-beta.2", channel: "beta" });
    installFakeBridge({});
    expect(await readRunningVersion()).toEqual({ version: pagesVersion, channel: "stable" });
  });
});
