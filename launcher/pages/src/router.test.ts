import { describe, expect, it } from "vitest";

import { parseHash } from "./router";

describe("parseHash", () => {
  it.each([
    ["", "home", ""],
    ["#", "home", ""],
    ["#/", "home", ""],
    ["#catalog", "catalog", ""],
    ["#/catalog?query=%E7%89%A9%E7%90%86", "catalog", "query=物理"],
    ["#//x", "/x", ""],
    ["#resource/a%2Fb/videos?item=v1&tab=materials", "resource/a%2Fb/videos", "item=v1&tab=materials"],
    ["#settings?a=1?b=2", "settings", "a=1?b=2"],
  ])("%j", (hash, path, query) => {
    const route = parseHash(hash);
    expect(route.path).toBe(path);
    expect([...route.query].map(([k, v]) => `${k}=${v}`).join("&")).toBe(query);
  });
});
