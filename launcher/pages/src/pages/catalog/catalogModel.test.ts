import { describe, expect, it } from "vitest";

import type { CatalogGame } from "../../platform/checks";
import { buildTree, countsOf, emptyFilter, gamesOfTab, matchesFilter, matchesSearch, versionLine } from "./catalogModel";

const game = (gameId: string, extra: Partial<CatalogGame> = {}): CatalogGame => ({
  gameId,
  displayName: gameId,
  summary: "",
  imageUrls: [],
  isRecommended: false,
  entitlement: { status: "allowed" },
  ...extra,
});

const past = "2020-01-01T00:00:00Z";
const games = [
  game("lathe", { deliveryType: "launcher_app", category: { education: "中职", industry: "机械", major: "车床" } }),
  game("expired", { entitlement: { status: "allowed", expiresAt: past }, category: { education: "中职", industry: "机械", major: "铣床" } }),
  game("product", { entitlement: { status: "none" }, category: { education: "高职" } }),
  game("hidden-none", { entitlement: { status: "none" } }),
  game("web", { deliveryType: "web_course", displayName: "Web 护理课程", category: { education: "高职", industry: "医护" } }),
];
const products = [{ productId: "p1", gameId: "product", status: "available" as const }];

describe("catalog lists", () => {
  it("lists allowed games and products under all, and only rights in force under mine", () => {
    expect(gamesOfTab(games, "all", products).map((g) => g.gameId)).toEqual(["lathe", "expired", "product", "web"]);
    expect(gamesOfTab(games, "all", []).map((g) => g.gameId)).toEqual(["lathe", "expired", "web"]);
    expect(gamesOfTab(games, "mine", products).map((g) => g.gameId)).toEqual(["lathe", "web"]);
  });

  it("counts a game without delivery type as desktop but does not match the desktop filter with it", () => {
    const tab = gamesOfTab(games, "all", products);
    expect(countsOf(tab, games)).toEqual({ mine: 2, total: 4, desktop: 3, web: 1 });
    const desktop = tab.filter((g) => matchesFilter(g, { ...emptyFilter, delivery: "launcher_app" }));
    expect(desktop.map((g) => g.gameId)).toEqual(["lathe"]);
  });

  it("searches names, summaries and categories without case", () => {
    expect(games.filter((g) => matchesSearch(g, " web ")).map((g) => g.gameId)).toEqual(["web"]);
    expect(games.filter((g) => matchesSearch(g, "医护")).map((g) => g.gameId)).toEqual(["web"]);
    expect(games.filter((g) => matchesSearch(g, "车床")).map((g) => g.gameId)).toEqual(["lathe"]);
  });

  it("builds the tree from the games when the platform has none, school types with games first", () => {
    const tree = buildTree([], gamesOfTab(games, "all", products));
    // Pinyin order: gao before zhong.
    expect(tree.map((s) => [s.name, s.count])).toEqual([["高职", 2], ["中职", 2]]);
    expect(tree[0]!.majors.map((m) => m.name)).toEqual(["通用专业", "医护"]);
    // The major made for a game without one holds that game: counted, and found when chosen.
    expect(tree[0]!.majors[0]!.count).toBe(1);
    const chosen = games.filter((g) => matchesFilter(g, { ...emptyFilter, school: "高职", major: "通用专业" }));
    expect(chosen.map((g) => g.gameId)).toEqual(["product"]);
    const platform = buildTree([{ schoolTypeName: "本科", majors: [] }, { schoolTypeName: "中职", majors: [{ majorName: "机械", courses: ["车床"] }] }], games);
    expect(platform.map((s) => [s.name, s.count])).toEqual([["中职", 2], ["本科", 0]]);
    expect(platform[0]!.majors[0]!.courses).toEqual([{ name: "车床", count: 1 }]);
  });

  it("shows the version with one leading v, or the web course word", () => {
    expect(versionLine(game("a", { version: "1.2.0" }), false)).toBe("v1.2.0");
    expect(versionLine(game("a", { version: "V1.2.0" }), false)).toBe("V1.2.0");
    expect(versionLine(game("a", { version: "1.2.0" }), true)).toBeNull();
    expect(versionLine(game("a", { deliveryType: "web_course" }), true)).toBe("网页课程");
    // The current release's version over the catalog's, which may lag behind it.
    expect(versionLine(game("a", { version: "1.0.0" }), false, "1.1.0")).toBe("v1.1.0");
  });
});
