import { afterEach, beforeEach, describe, expect, it } from "vitest";

import {
  materialLink,
  navigate,
  parseHash,
  registerPageArea,
  resetRouterForTests,
  resourceLink,
  returnFromResource,
  takePendingScroll,
} from "./router";

describe("parseHash", () => {
  it.each([
    ["", "home", "home", null],
    ["#/", "home", "home", null],
    ["#nowhere", "home", "home", null],
    ["#resource", "home", "home", null],
    ["#/catalog?query=%E7%89%A9%E7%90%86", "catalog", "catalog:物理", null],
    ["#library?query=abc", "catalog", "catalog:abc", "catalog?query=abc"],
    ["#library", "catalog", "catalog", "catalog"],
    ["#about", "settings", "settings", "settings"],
    ["#library?query=a%20b%26c", "catalog", "catalog:a b&c", "catalog?query=a%20b%26c"],
    ["#downloads?x=1", "downloads", "downloads", null],
  ])("%j is %s", (hash, id, key, rewrite) => {
    const parsed = parseHash(hash);
    expect(parsed.route.id).toBe(id);
    expect(parsed.route.key).toBe(key);
    expect(parsed.rewrite).toBe(rewrite);
  });

  it.each([
    ["#resource/a%2Fb", { resourceId: "a/b", section: null, workspace: null, key: "resource:a/b:overview" }],
    ["#resource/g1?tab=operations", { section: null, workspace: "operations", key: "resource:g1:operations:default" }],
    ["#resource/g1?tab=materials", { workspace: null, tab: "materials", key: "resource:g1:overview" }],
    ["#resource/g1/videos?item=v%201", { section: "videos", workspace: "video", itemId: "v 1", key: "resource:g1:video:v 1" }],
    ["#resource/g1/manuals", { section: "manuals", workspace: "manual", key: "resource:g1:manual:default" }],
    ["#resource/g1/operations", { workspace: "operations", key: "resource:g1:operations:default" }],
    ["#resource/g1/pictures", { section: "unknown", workspace: null, key: "resource:g1:overview" }],
    // A malformed escape is an id no resource has, never an exception while rendering.
    ["#resource/%E0%A4%A", { resourceId: "%E0%A4%A", key: "resource:%E0%A4%A:overview" }],
  ])("resource route %j", (hash, expected) => {
    const { route, rewrite } = parseHash(hash);
    expect(route).toMatchObject({ id: "resource", ...expected });
    expect(rewrite).toBeNull();
  });

  it("builds links that parse back", () => {
    expect(resourceLink("a/b c")).toBe("resource/a%2Fb%20c");
    expect(materialLink("g", "videos", "v/1")).toBe("resource/g/videos?item=v%2F1");
    expect(materialLink("g", "manuals")).toBe("resource/g/manuals");
    expect(materialLink("g", "operations", "ignored")).toBe("resource/g/operations");
    expect(parseHash(materialLink("a/b", "videos", "x&y")).route).toMatchObject({ resourceId: "a/b", itemId: "x&y" });
  });
});

describe("return point", () => {
  const area = document.createElement("div");
  beforeEach(() => {
    window.location.hash = "";
    registerPageArea(() => area);
  });
  afterEach(resetRouterForTests);

  it("returns to the page, query and scroll offset a resource was opened from", () => {
    navigate("catalog?query=abc");
    area.scrollTop = 420;
    navigate(resourceLink("g1"));
    area.scrollTop = 0;
    // Moving inside the resource keeps the point.
    navigate(materialLink("g1", "videos", "v1"));
    returnFromResource();
    expect(parseHash(window.location.hash).route.key).toBe("catalog:abc");
    expect(takePendingScroll()).toBe(420);
    expect(takePendingScroll()).toBeNull();
  });

  it("is forgotten by going to another page, and defaults to the catalog", () => {
    navigate("downloads");
    navigate(resourceLink("g1"));
    navigate("settings");
    navigate(resourceLink("g2"));
    returnFromResource();
    expect(parseHash(window.location.hash).route.key).toBe("settings");
    navigate(resourceLink("g3"));
    window.location.hash = "#resource/g3";
    resetRouterForTests();
    returnFromResource();
    expect(parseHash(window.location.hash).route.key).toBe("catalog");
    expect(takePendingScroll()).toBe(0);
  });
});
