import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { onPageEvent } from "../events";
import { clearContentCaches } from "../platform/contentClient";
import { sessionStore } from "../state/session";
import { useStore } from "../state/store";
import { storageKeys } from "../storage";
import { installFakeBridge, removeBridge } from "../testing/fakeBridge";
import { json, stubFetch } from "../testing/fakeFetch";
import { button, cleanup, render } from "../testing/render";
import { freshPage, testSession } from "../testing/reset";
import { announcementTexts, updateTexts } from "../texts";
import { UpdateReminder } from "./UpdateReminder";

afterEach(async () => {
  await cleanup();
  removeBridge();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  clearContentCaches(testSession.user.id);
});

function signedManifest(version: string, minimumVersion = "0.2.0", mandatory = false) {
  return {
    schemaVersion: 1,
    canonicalization: "launcher-manifest-v1",
    signatureAlgorithm: "rsa-sha256-pkcs1",
    version,
    channel: "stable",
    platform: "linux-x86_64",
    notes: "",
    artifactPath: "/launcher/setup",
    minimumVersion,
    signedPayload: "payload",
    signature: "signature",
    mandatory,
    size: 1.5 * 1024 ** 3,
    sha256: "b".repeat(64),
    publishedAt: "2026-12-01T00:00:00Z",
  };
}

async function shown(mode: "login" | "workspace", manifest: unknown, announcements: unknown[] = []) {
  vi.useFakeTimers();
  const fake = installFakeBridge({
    get_launcher_build_info: () => ({ version: "0.2.33", channel: "stable", buildId: "b", productName: "x", environment: "t" }),
    verify_launcher_manifest: () => ({}),
  });
  freshPage(testSession);
  stubFetch((call) => (call.url.includes("/v1/launcher/manifest") ? json(200, manifest) : json(200, announcements)));
  const toasts: string[] = [];
  const stop = onPageEvent("orvalesk:toast", (toast) => toasts.push(toast.message));
  const view = await render(<UpdateReminder mode={mode} session={mode === "workspace" ? testSession : null} />);
  await act(async () => {
    await vi.advanceTimersByTimeAsync(mode === "login" ? 100 : 2_500);
  });
  stop();
  return { view, toasts, fake, dialog: () => view.querySelector<HTMLDialogElement>("dialog.update-dialog")! };
}

describe("update reminder", () => {
  it("in the workspace shows a toast and the pill for an optional update, and puts it off from the pill", async () => {
    const { view, toasts, dialog } = await shown("workspace", signedManifest("0.3.0"));
    expect(toasts).toEqual(["发现新版本 v0.3.0"]);
    expect(view.querySelector(".reminder-pill__main")?.textContent).toBe("新版本 v0.3.0");
    expect(dialog().open).toBe(false);
    await act(async () => button(view, updateTexts.putOff).click());
    expect(window.localStorage.getItem(storageKeys.updateReminderDismissed)).toBe("0.3.0");
    expect(view.querySelector(".reminder-pill")).toBeNull();
  });

  it("checks again with a new access token without toasting the same version twice", async () => {
    vi.useFakeTimers();
    installFakeBridge({ get_launcher_build_info: () => ({ version: "0.2.33", channel: "stable" }), verify_launcher_manifest: () => ({}) });
    freshPage(testSession);
    const { calls } = stubFetch((call) => (call.url.includes("/v1/launcher/manifest") ? json(200, signedManifest("0.3.0")) : json(200, [])));
    const toasts: string[] = [];
    const stop = onPageEvent("orvalesk:toast", (toast) => toasts.push(toast.message));
    function Host() {
      return <UpdateReminder mode="workspace" session={useStore(sessionStore)} />;
    }
    await render(<Host />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2_500);
    });
    await act(async () => {
      sessionStore.set({ ...testSession, accessToken: "access-2" });
      await vi.advanceTimersByTimeAsync(2_500);
    });
    stop();
    const manifestCalls = calls.filter((call) => call.url.includes("/v1/launcher/manifest"));
    expect(manifestCalls.map((call) => call.headers.authorization)).toEqual(["Bearer access-1", "Bearer access-2"]);
    expect(toasts).toEqual(["发现新版本 v0.3.0"]);
  });

  it("opens a dialog that cannot be put off for a version below the minimum, even in the workspace", async () => {
    const { view, toasts, dialog } = await shown("workspace", signedManifest("0.3.0", "0.3.0"));
    expect(toasts).toEqual(["发现新版本 v0.3.0，当前版本过低必须更新"]);
    expect(dialog().open).toBe(true);
    expect(dialog().querySelector(".update-dialog__meta")?.textContent).toContain("安装包 1.50 GB · 当前版本过低，必须更新后才能继续使用");
    expect(() => button(dialog(), updateTexts.later)).toThrow();
    expect(() => button(dialog(), updateTexts.close)).toThrow();
    await act(async () => dialog().dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(dialog().open).toBe(true);
    expect(view.querySelector(".reminder-pill__main")?.textContent).toBe("新版本 v0.3.0 · 必须更新");
  });

  it("in the login window opens the dialog for an optional update, and '稍后提醒' puts it off", async () => {
    const { dialog } = await shown("login", signedManifest("0.3.0"));
    expect(dialog().open).toBe(true);
    expect(dialog().querySelector(".update-dialog__notes")?.textContent).toBe(updateTexts.defaultNotes);
    await act(async () => button(dialog(), updateTexts.later).click());
    expect(dialog().open).toBe(false);
    expect(window.localStorage.getItem(storageKeys.updateReminderDismissed)).toBe("0.3.0");
  });

  it("installs through the launcher and reports a failed download in the dialog", async () => {
    const { dialog, fake } = await shown("login", signedManifest("0.3.0"));
    await act(async () => button(dialog(), updateTexts.now).click());
    expect(dialog().querySelector(".update-dialog__status--error")?.textContent).toBe("Command download_launcher_installer not found");
    expect(fake.calls.find(([name]) => name === "download_launcher_installer")?.[1]).toMatchObject({ accessToken: "" });
  });

  it("raises the announcement pill for news published after the seen time, once per newest time", async () => {
    const news = [
      { title: "旧闻", publishedAt: "2025-12-01T00:00:00Z" },
      { title: "维护通知", publishedAt: "2026-03-01T00:00:00Z" },
    ];
    vi.useFakeTimers();
    installFakeBridge({ get_launcher_build_info: () => ({ version: "0.2.33", channel: "stable" }) });
    freshPage(testSession);
    window.localStorage.setItem(storageKeys.updateAnnouncementsSeen, "2026-01-01T00:00:00Z");
    stubFetch((call) => (call.url.includes("/v1/launcher/manifest") ? json(204, null) : json(200, news)));
    const toasts: string[] = [];
    const stop = onPageEvent("orvalesk:toast", (toast) => toasts.push(toast.message));
    const view = await render(<UpdateReminder mode="workspace" session={testSession} />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2_500);
    });
    stop();
    expect(toasts).toEqual([announcementTexts.newToast("维护通知")]);
    await act(async () => button(view, announcementTexts.pill).click());
    expect(window.localStorage.getItem(storageKeys.updateAnnouncementsSeen)).toBe("2026-03-01T00:00:00Z");
    expect(window.location.hash).toBe("#announcements");
    expect(view.querySelector(".reminder-pill--news")).toBeNull();
  });
});
