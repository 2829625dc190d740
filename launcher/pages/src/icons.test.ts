import { describe, expect, it } from "vitest";

// Pictographs and symbols that Latin and CJK desktop fonts lack (emoji, dingbats, geometric shapes,
// technical symbols, the supplemental arrows): without an emoji or symbol font they draw as empty boxes.
const pictograph =
  /[\u{2300}-\u{23FF}\u{25A0}-\u{27BF}\u{27F0}-\u{27FF}\u{2900}-\u{297F}\u{2B00}-\u{2BFF}\u{1F000}-\u{1FAFF}\u{FE0F}]/u;

describe("icons of the pages", () => {
  it("are drawn, never characters of a font a desktop may not have", () => {
    const files = import.meta.glob<string>(["./**/*.{ts,tsx,css}", "!./**/*.test.{ts,tsx}"], {
      query: "?raw",
      import: "default",
      eager: true,
    });
    expect(Object.keys(files).length).toBeGreaterThan(50);
    const found = Object.entries(files).flatMap(([name, text]) =>
      text.split("\n").flatMap((line, at) => (pictograph.test(line) ? [`${name}:${at + 1}: ${line.trim()}`] : [])),
    );
    expect(found).toEqual([]);
  });
});
