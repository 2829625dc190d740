import { describe, expect, it } from "vitest";

import { formatSize } from "./format";

describe("formatSize", () => {
  it.each([
    [Number.NaN, "未知大小"],
    [-1, "未知大小"],
    [Infinity, "未知大小"],
    [0, "0 B"],
    [1023, "1023 B"],
    // A measured speed: 100 bytes in 300 ms.
    [100_000 / 300, "333 B"],
    [1536, "1.5 KB"],
    [10 * 1024, "10 KB"],
    [5.25 * 1024 ** 2, "5.3 MB"],
    [3 * 1024 ** 4, "3072 GB"],
  ])("%d bytes is %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});
