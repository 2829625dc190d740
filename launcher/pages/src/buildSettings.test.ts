import { afterEach, describe, expect, it } from "vitest";

import { configuredAuthorityBaseUrl } from "./buildSettings";
import { resolveAuthorityBaseUrl } from "./platform/authority";
import { installFakeBridge, removeBridge } from "./testing/fakeBridge";
import { pagesVersion } from "./texts";

afterEach(() => removeBridge());

describe("authority address of the pages", () => {
  it("is the built one unless the launcher hands the pages another", () => {
    expect(configuredAuthorityBaseUrl()).toBe("http://127.0.0.1:5080");
    installFakeBridge();
    expect(configuredAuthorityBaseUrl()).toBe("http://127.0.0.1:5080");
    window.__LAUNCHER__ = { ...window.__LAUNCHER__!, settings: { authorityBaseUrl: "http://127.0.0.1:6123/" } };
    expect(resolveAuthorityBaseUrl()).toBe("http://127.0.0.1:6123");
  });
});

describe("version of the pages", () => {
  it("is written once, in the build settings: no source of the pages and not their package names it", () => {
    const files = import.meta.glob<string>(["./**/*.{ts,tsx}", "!./**/*.test.{ts,tsx}", "../package.json"], {
      query: "?raw",
      import: "default",
      eager: true,
    });
    expect(Object.keys(files).length).toBeGreaterThan(50);
    expect(Object.keys(files).filter((name) => files[name]!.includes(pagesVersion))).toEqual([]);
  });
});
