import { afterEach, describe, expect, it } from "vitest";

import { configuredAuthorityBaseUrl } from "./buildSettings";
import { resolveAuthorityBaseUrl } from "./platform/authority";
import { installFakeBridge, removeBridge } from "./testing/fakeBridge";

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
