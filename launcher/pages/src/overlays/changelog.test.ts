import { describe, expect, it } from "vitest";

import { categorize, isCurrentRelease, parseChangelog, shippedReleases } from "./changelog";

describe("parseChangelog", () => {
  it("reads releases, publishers, tags and items", () => {
    const text = [
      "# 更新日志",
      "- 这一行在第一个版本之前",
      "## [v1.2.3-beta.1] – 2026-01-02",
      "- 【下载】修复 断点续传",
      "*   新增 视频缓存",
      "-   ",
      "发布公司: Orvalesk",
      "##1.2.2",
      "  - 【】文字  ",
      "发布公司：",
    ].join("\r\n");
    expect(parseChangelog(text)).toEqual([
      {
        version: "1.2.3-beta.1",
        date: "2026-01-02",
        publisher: "Orvalesk",
        items: [
          { tag: "下载", content: "修复 断点续传", category: "fix" },
          { tag: "", content: "新增 视频缓存", category: "feat" },
        ],
      },
      { version: "1.2.2", date: "", publisher: "", items: [{ tag: "", content: "文字", category: "chore" }] },
    ]);
  });

  it.each([
    ["## 1.2 - 2026-01-02"],
    ["## v1.2.3.4"],
    ["nothing here"],
    [""],
  ])("finds no release in %j", (text) => {
    expect(parseChangelog(`${text}\n- item`)).toEqual([]);
  });

  it.each([
    ["性能", "启动优化", "perf"],
    ["重构", "下载模块", "refactor"],
    ["Fix", "typo", "fix"],
    ["体验", "修复了闪烁", "fix"],
    ["", "上线资源库", "feat"],
    ["文档", "调整说明", "chore"],
  ] as const)("categorizes 【%s】%s as %s", (tag, content, category) => {
    expect(categorize(tag, content)).toBe(category);
  });

  it("marks the releases of the running version", () => {
    const [release] = parseChangelog("## [v1.2.3-beta.1] – 2026-01-02");
    expect(isCurrentRelease(release!, "v1.2.3-rc")).toBe(true);
    expect(isCurrentRelease(release!, "1.2.4")).toBe(false);
    expect(isCurrentRelease(release!, "")).toBe(false);
  });

  it("reads the shipped history, newest first", () => {
    const releases = shippedReleases();
    expect(releases.length).toBeGreaterThan(0);
    expect(releases[0]!.version).toBe("0.2.33");
    expect(releases.every((r) => r.items.length > 0 && r.publisher !== "")).toBe(true);
  });
});
