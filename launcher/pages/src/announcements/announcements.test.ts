import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createContentClient } from "../platform/contentClient";
import { storageKeys } from "../storage";
import { json, stubFetch, stubFetchSequence, text } from "../testing/fakeFetch";
import { announcementTexts } from "../texts";
import {
  checkNewAnnouncements,
  getAnnouncementCacheTime,
  getAnnouncements,
  getCachedAnnouncements,
  markAnnouncementsRead,
  parseAnnouncements,
  readAnnouncementIds,
} from "./announcements";

const base = "http://127.0.0.1:5080";
let serial = 0;
let user = "";

beforeEach(() => {
  serial += 1;
  user = `news-${serial}`;
  window.localStorage.clear();
});

afterEach(() => {
  vi.unstubAllGlobals();
});

function client() {
  return createContentClient({ accessToken: "t", userId: user, authorityBaseUrl: base });
}

const older = { Title: { Chinese: "寒假安排", English: "Holidays" }, Content: "平台照常开放", Date: "2026-01-10T08:00:00Z" };
const newer = { id: "n2", title: "新版上线", detail: "x".repeat(80), publishedAt: "2026-02-20T00:00:00Z", resourceGameId: "lab" };

describe("parsing", () => {
  it("reads both shapes, names elements without an id by date and position, and drops what it cannot show", () => {
    const list = parseAnnouncements({
      Announcements: [older, newer, 5, { title: "no date" }, { Date: "2026-01-01" }, { title: "b", body: "正文", publishAt: "2026-03-01", summary: "摘要" }],
    });
    expect(list.map((a) => a.id)).toEqual(["announcement-2026-01-10T08:00:00Z-0", "n2", "announcement-2026-03-01-5"]);
    expect(list[0]).toMatchObject({ title: "寒假安排", detail: "平台照常开放", summary: "平台照常开放", Title: older.Title });
    expect(list[1]!.summary).toBe("x".repeat(64));
    expect(list[1]!.resourceGameId).toBe("lab");
    expect(list[2]).toMatchObject({ detail: "正文", summary: "摘要" });
    expect(parseAnnouncements({ items: [] })).toEqual([]);
    expect(parseAnnouncements([newer])).toHaveLength(1);
    for (const answer of [{}, "x", null, { Announcements: {} }]) {
      expect(() => parseAnnouncements(answer)).toThrow(announcementTexts.unrecognised);
    }
  });
});

describe("cache", () => {
  it("keeps a new answer on the machine, shows only current ones, and falls back to it without network", async () => {
    const now = Date.parse("2026-03-01T00:00:00Z");
    const expired = { title: "过期", publishedAt: "2026-01-01", expiresAt: "2026-02-01T00:00:00Z" };
    const garbled = { title: "无效期限", publishedAt: "2026-01-01", expiresAt: "someday" };
    stubFetchSequence(json(200, [older, expired, garbled, newer], { ETag: '"a1"' }));
    expect((await getAnnouncements(client(), true, () => now)).map((a) => a.title)).toEqual(["寒假安排", "新版上线"]);
    const stored = JSON.parse(window.localStorage.getItem(storageKeys.announcementCache)!);
    expect(stored).toMatchObject({ etag: '"a1"', cachedAtUtc: "2026-03-01T00:00:00.000Z" });

    // A fresh page: the stored copy shows at once, goes out with its tag, and stands in for a failed request.
    user = `${user}-again`;
    const { calls } = stubFetchSequence("network");
    const c = client();
    expect(getCachedAnnouncements(c, now)?.map((a) => a.id)).toEqual(["announcement-2026-01-10T08:00:00Z-0", "n2"]);
    expect(getAnnouncementCacheTime(c)).toBe("2026-03-01T00:00:00.000Z");
    expect((await getAnnouncements(c, true, () => now)).length).toBe(2);
    expect(calls[0]!.headers["if-none-match"]).toBe('"a1"');
  });

  it("keeps the list and its time on 304, and makes no request without force while something is cached", async () => {
    window.localStorage.setItem(
      storageKeys.announcementCache,
      JSON.stringify({ data: [newer], etag: '"a1"', cachedAtUtc: "2026-02-21T00:00:00.000Z" }),
    );
    const { calls } = stubFetchSequence(text(304));
    const c = client();
    expect(await getAnnouncements(c)).toHaveLength(1);
    expect(calls).toHaveLength(0);
    expect(await getAnnouncements(c, true)).toHaveLength(1);
    expect(calls).toHaveLength(1);
    expect(getAnnouncementCacheTime(c)).toBe("2026-02-21T00:00:00.000Z");
    expect(JSON.parse(window.localStorage.getItem(storageKeys.announcementCache)!).cachedAtUtc).toBe("2026-02-21T00:00:00.000Z");
  });

  it("drops a stored copy that no longer parses, and passes a failure on when nothing is cached", async () => {
    window.localStorage.setItem(storageKeys.announcementCache, JSON.stringify({ data: { nope: 1 }, etag: null }));
    expect(getCachedAnnouncements(client())).toBeNull();
    expect(window.localStorage.getItem(storageKeys.announcementCache)).toBeNull();
    stubFetchSequence(json(200, { nope: 1 }));
    await expect(getAnnouncements(client(), true)).rejects.toThrow(announcementTexts.unrecognised);
  });
});

describe("read list", () => {
  it("counts a list that does not parse as empty and only ever adds ids", () => {
    window.localStorage.setItem(storageKeys.readAnnouncementIds, "{broken");
    expect(readAnnouncementIds().size).toBe(0);
    markAnnouncementsRead(["a", "b"]);
    expect([...markAnnouncementsRead(["b", "c"])]).toEqual(["a", "b", "c"]);
  });
});

describe("new-announcement pill", () => {
  it("stays silent on the first check, then counts what was published after the seen time", async () => {
    let answer: unknown[] = [older, newer];
    stubFetch(() => json(200, answer));
    const now = Date.parse("2026-03-10T00:00:00Z");
    expect(await checkNewAnnouncements(client(), now)).toBeNull();
    expect(window.localStorage.getItem(storageKeys.updateAnnouncementsSeen)).toBe(newer.publishedAt);

    answer = [older, newer, { title: "维护通知", publishedAt: "2026-03-02T00:00:00Z" }, { title: "开学", publishedAt: "2026-03-05T00:00:00Z" }];
    // The pill itself never asks with force: the cached answer holds until a page refreshes it.
    const c = client();
    expect(await checkNewAnnouncements(c, now)).toBeNull();
    await getAnnouncements(c, true);
    expect(await checkNewAnnouncements(c, now)).toEqual({ count: 2, newest: "2026-03-05T00:00:00Z", newestTitle: "开学" });

    window.localStorage.setItem(storageKeys.updateAnnouncementsSeen, "2026-04-01T00:00:00Z");
    expect(await checkNewAnnouncements(client(), now)).toBeNull();
  });
});
