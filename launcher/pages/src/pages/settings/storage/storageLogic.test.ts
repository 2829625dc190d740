import { describe, expect, it } from "vitest";

import { storageTexts } from "../../../texts";
import { chooseDrive, clearingMessage, sortApplications, spaceShares, versionText, type Drive } from "./storageLogic";

const drive = (letter: string, extra: Partial<Drive> = {}): Drive => ({
  driveLetter: letter,
  volumeName: "Data",
  isSystem: false,
  availableBytes: 0,
  totalBytes: 0,
  isDefaultInstallDir: false,
  defaultBasePath: `/${letter}`,
  ...extra,
});

describe("clearing message", () => {
  it("reports the cleared size, and after a failed category its error behind a full-width semicolon", () => {
    expect(clearingMessage([{ category: "downloadTemporary", clearedBytes: 1536, error: null }])).toEqual({
      text: storageTexts.cleared("1.5 KB"),
      failed: false,
    });
    expect(
      clearingMessage([
        { category: "downloadTemporary", clearedBytes: 2048, error: null },
        { category: "resourceCache", clearedBytes: 0, error: "资源缓存目录无效。" },
      ]).text,
    ).toBe("已清理 2.0 KB；资源缓存目录无效。");
  });
});

describe("drives", () => {
  it("keeps the shown drive while listed (letters without case), else the default, else the first", () => {
    const list = [drive("C:"), drive("D:", { isDefaultInstallDir: true })];
    expect(chooseDrive(list, "c:")).toBe("c:");
    expect(chooseDrive(list, "E:")).toBe("D:");
    expect(chooseDrive([drive("C:"), drive("E:")], null)).toBe("C:");
    expect(chooseDrive([], null)).toBeNull();
  });

  it("splits a drive into applications, other files and free space, and survives a total of 0", () => {
    const shares = spaceShares(drive("C:", { totalBytes: 1000, availableBytes: 400 }), 100);
    expect(shares.apps).toEqual({ bytes: 100, percent: 10 });
    expect(shares.other).toEqual({ bytes: 500, percent: 50 });
    expect(shares.free).toEqual({ bytes: 400, percent: 40 });
    const empty = spaceShares(drive("Z:"), 0);
    expect([empty.apps.percent, empty.other.percent, empty.free.percent]).toEqual([0, 0, 0]);
    expect(spaceShares(drive("Y:", { totalBytes: 100, availableBytes: 90 }), 50).other.bytes).toBe(0);
  });
});

describe("installed applications", () => {
  it("sorts by size either way and by name in the Chinese collation", () => {
    const apps = [
      { name: "物理", sizeBytes: 5 },
      { name: "化学", sizeBytes: 9 },
      { name: "地理", sizeBytes: 1 },
    ];
    expect(sortApplications(apps, "size-desc").map((a) => a.sizeBytes)).toEqual([9, 5, 1]);
    expect(sortApplications(apps, "size-asc").map((a) => a.sizeBytes)).toEqual([1, 5, 9]);
    expect(sortApplications(apps, "name-asc").map((a) => a.name)).toEqual(["地理", "化学", "物理"]);
  });

  it.each([
    ["V2.1", "0.9.2", "v2.1"],
    ["v3.0.0", "", "v3.0.0"],
    [undefined, "0.9.2-beta.3", "v1.0.0"],
    [undefined, "v0.4.0", "v1.0.0"],
    [undefined, "2.4.1_RC", "v2.4.1"],
    [undefined, "1.2.0.dev", "v1.2.0"],
    [undefined, "3.1.0", "v3.1.0"],
    ["  ", "", "v1.0.0"],
  ])("catalog %j and installed %j show %s", (catalog, installed, shown) => {
    expect(versionText(catalog, installed)).toBe(shown);
  });
});
