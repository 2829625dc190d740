import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { clearContentCaches, createContentClient } from "../platform/contentClient";
import { storageKeys } from "../storage";
import { json, stubFetch, stubFetchSequence } from "../testing/fakeFetch";
import { button, cleanup, click, render, settle } from "../testing/render";
import { freshPage, testSession } from "../testing/reset";
import { announcementTexts } from "../texts";
import { AnnouncementBell } from "./AnnouncementBell";
import { AnnouncementsPage } from "./AnnouncementsPage";

beforeEach(() => freshPage(testSession));

afterEach(async () => {
  await cleanup();
  vi.unstubAllGlobals();
  clearContentCaches(testSession.user.id);
});

const client = () => createContentClient({ accessToken: testSession.accessToken, userId: testSession.user.id });
const a1 = { id: "a1", title: "寒假安排", publishedAt: "2026-01-10T08:00:00Z" };
const a2 = { id: "a2", title: "新版上线", publishedAt: "2026-02-20T00:00:00Z", resourceGameId: "demo lab" };
const old = { id: "gone", title: "已过期", publishedAt: "2025-01-01T00:00:00Z", expiresAt: "2025-02-01T00:00:00Z" };

describe("bell", () => {
  it("counts unread current announcements, marks all read, and counts one that arrives later", async () => {
    let answer: unknown[] = [a1, a2, old];
    stubFetch(() => json(200, answer));
    const bell = await render(<AnnouncementBell client={client()} />);
    await settle();
    expect(bell.querySelector(".bell__badge")?.textContent).toBe("2");
    await click(bell, announcementTexts.bellUnread(2));
    await click(bell, announcementTexts.markAll);
    expect(bell.querySelector(".bell__badge")).toBeNull();
    expect(JSON.parse(window.localStorage.getItem(storageKeys.readAnnouncementIds)!)).toEqual(["a1", "a2"]);

    answer = [{ id: "a3", title: "维护", publishedAt: "2026-03-01T00:00:00Z" }, a1, a2];
    await click(bell, announcementTexts.refresh);
    await settle();
    expect(bell.querySelector(".bell__badge")?.textContent).toBe("1");
    // A card with a related application reads it and opens its page.
    await act(async () => [...bell.querySelectorAll<HTMLButtonElement>(".notice-card")][2]!.click());
    expect(window.location.hash).toBe("#resource/demo%20lab");
  });
});

describe("announcements page", () => {
  it("shows the stored list at once and keeps it when the platform cannot be reached", async () => {
    window.localStorage.setItem(
      storageKeys.announcementCache,
      JSON.stringify({ data: [a1, a2], etag: '"e1"', cachedAtUtc: "2026-02-21T00:00:00.000Z" }),
    );
    stubFetchSequence("network");
    const page = await render(<AnnouncementsPage />);
    await settle();
    expect([...page.querySelectorAll(".announcement-group__month")].map((h) => h.textContent)).toEqual(["2026年1月", "2026年2月"]);
    expect(page.querySelector(".announcements-page__subtitle")?.textContent).toBe("更新于 2026年2月21日");
    expect(page.querySelector('[role="alert"]')).toBeNull();
  });

  it("shows the error state only without a cached list, and loads again from it", async () => {
    stubFetchSequence("network", json(200, [a2]));
    const page = await render(<AnnouncementsPage />);
    await settle();
    expect(page.querySelector('[role="alert"]')?.textContent).toContain(announcementTexts.loadFailed);
    await click(page, announcementTexts.reload);
    await settle();
    await act(async () => page.querySelector<HTMLButtonElement>(".announcement-card__main")!.click());
    const detail = page.querySelector<HTMLDialogElement>("dialog.announcement-detail")!;
    expect(detail.open).toBe(true);
    expect(detail.querySelector(".announcement-detail__text")?.textContent).toBe(announcementTexts.noDetail);
    expect(button(detail, announcementTexts.openRelated)).toBeTruthy();
  });
});
