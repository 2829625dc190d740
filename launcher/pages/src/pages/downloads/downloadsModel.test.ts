import { describe, expect, it } from "vitest";

import type { DownloadTaskView } from "../../events";
import {
  arrangeActive,
  coursewareBytes,
  displayVersion,
  groupFigures,
  groupTasks,
  kindOf,
  measureSpeeds,
  remainingText,
  shownTasks,
  speedOf,
} from "./downloadsModel";

const MiB = 1024 * 1024;
const MB = 1_000_000;
const task = (taskId: string, state: DownloadTaskView["state"], extra: Partial<DownloadTaskView> = {}): DownloadTaskView => ({
  taskId,
  gameId: "g1",
  releaseId: "r1",
  resourceId: "installer",
  state,
  totalBytes: 100 * MB,
  downloadedBytes: 0,
  scope: "release",
  ownerId: "r1",
  ...extra,
});

describe("speeds", () => {
  it("measures the rate between two list changes and keeps a paused task's last speed out of the total", () => {
    let m = measureSpeeds([task("a", "downloading", { downloadedBytes: 0 })], new Map(), new Map(), 1000);
    expect(m.speeds.size).toBe(0);
    m = measureSpeeds([task("a", "downloading", { downloadedBytes: 4 * MiB })], m.samples, m.speeds, 1500);
    expect(m.speeds.get("a")).toBe(8 * MiB);
    const paused = [task("a", "paused", { downloadedBytes: 4 * MiB })];
    m = measureSpeeds(paused, m.samples, m.speeds, 2000);
    expect(m.speeds.get("a")).toBe(8 * MiB);
    expect(speedOf(paused, m.speeds)).toBe(0);
    // No growth, or no time passed: no new measurement.
    const again = measureSpeeds([task("a", "downloading", { downloadedBytes: 4 * MiB })], m.samples, m.speeds, 2000);
    expect(again.speeds.get("a")).toBe(8 * MiB);
  });

  it("takes a task's rate over the interval since it last changed, whatever else changed meanwhile", () => {
    const a = (bytes: number) => task("a", "downloading", { downloadedBytes: bytes });
    const b = (bytes: number) => task("b", "downloading", { downloadedBytes: bytes });
    let m = measureSpeeds([a(0), b(0)], new Map(), new Map(), 0);
    // Another event gives the same tasks anew: nothing is sampled.
    const same = measureSpeeds([a(0), b(0)], m.samples, m.speeds, 900);
    expect(same.changed).toBe(false);
    // Only the other task moved.
    m = measureSpeeds([a(0), b(MiB)], m.samples, m.speeds, 900);
    expect(m.changed).toBe(true);
    m = measureSpeeds([a(MiB), b(MiB)], m.samples, m.speeds, 1000);
    expect(m.speeds.get("a")).toBe(MiB);
    expect(m.speeds.get("b")).toBeCloseTo(MiB / 0.9);
  });
});

describe("group figures", () => {
  const group = { gameId: "g1", tasks: [task("a", "downloading", { downloadedBytes: 30 * MB }), task("b", "queued", { downloadedBytes: 20 * MB })] };
  it.each([
    [5 * MB, "< 1 分钟"],
    [0.1 * MB, "约 25 分钟"],
    [0.01 * MB, "约 4 小时 10 分钟"],
  ])("at %d B/s reads %s", (speed, text) => {
    const figures = groupFigures(group, new Map([["a", speed]]));
    expect(figures.percent.toFixed(1)).toBe("25.0");
    expect(remainingText(figures)).toBe(text);
  });

  it("counts a queued task without speed as neither downloading nor paused, and all paused as paused", () => {
    const queued = groupFigures({ gameId: "g", tasks: [task("q", "queued")] }, new Map());
    expect([queued.downloading, queued.paused, remainingText(queued)]).toEqual([false, false, "--"]);
    const paused = groupFigures({ gameId: "g", tasks: [task("p", "paused"), task("p2", "paused")] }, new Map([["p", 100]]));
    expect(remainingText(paused)).toBe("已暂停");
    expect(groupFigures({ gameId: "g", tasks: [task("z", "queued", { totalBytes: 0 })] }, new Map()).percent).toBe(0);
  });
});

describe("what the page shows", () => {
  it("hides installed-file lists but counts their bytes and each installation's measured size", () => {
    const files = task("f", "completed", { resourceId: "files-r1", downloadedBytes: 5 });
    const installer = task("i", "completed", { downloadedBytes: 10 });
    expect(shownTasks([files, installer])).toEqual([installer]);
    expect(coursewareBytes([files, installer], [100, 200])).toBe(315);
    expect(coursewareBytes([files, installer], null)).toBe(15);
  });

  it("puts the downloading group first and the others in the user's order", () => {
    const groups = groupTasks([task("1", "paused", { gameId: "a" }), task("2", "downloading", { gameId: "b" }), task("3", "queued", { gameId: "c" })]);
    expect(arrangeActive(groups, []).current?.gameId).toBe("b");
    expect(arrangeActive(groups, ["c"]).queue.map((g) => g.gameId)).toEqual(["c", "a"]);
  });

  it.each([
    [{ activeVersion: "2.1.0-beta.3" }, "v2.1.0"],
    [{ activeVersion: "0.9.1" }, "v1.0.0"],
    [{ catalogVersion: "V3.0-rc1" }, "v3.0-rc1"],
    [{ installedVersion: " 1.2.0_alpha " }, "v1.2.0"],
    [{ releaseId: "r-7" }, "vr-7"],
    [{}, "v1.0.0"],
  ])("version of %o is %s", (candidates, shown) => {
    expect(displayVersion(candidates)).toBe(shown);
  });

  it("names a task's kind by its resource id, and a material of the content never a package", () => {
    const kinds = (scope: DownloadTaskView["scope"]) =>
      ["intro-video", "manual-1", "patch-1", "installer", "intro-poster"].map((resourceId) => kindOf({ resourceId, scope }));
    expect(kinds("release")).toEqual(["教学演示视频", "课程操作手册", "增量更新补丁", "完整安装程序", "完整安装程序"]);
    expect(kinds("content")).toEqual(["教学演示视频", "课程操作手册", "教学资源缓存", "教学资源缓存", "教学资源缓存"]);
  });
});
