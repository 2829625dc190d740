// The catalog's rules: which games each tab lists, the filter and the search, the counts and the category
// tree (the platform's, or one built from the games).
import { onFirstUse } from "../../format";
import type { CatalogGame, CategoryTree, Product } from "../../platform/checks";
import { rightInForce } from "../../resources/resourceState";
import { catalogTexts } from "../../texts";

export type CatalogTab = "all" | "mine";
export type DeliveryFilter = "all" | "launcher_app" | "web_course";

export interface CatalogFilter {
  school: string;
  major: string;
  course: string;
  delivery: DeliveryFilter;
}

export const emptyFilter: CatalogFilter = { school: "", major: "", course: "", delivery: "all" };

interface Category {
  education: string;
  industry: string;
  major: string;
}

function field(value: unknown): string {
  return typeof value === "string" ? value : "";
}

/** The game's school type, major and course (`education`, `industry`, `major`). */
export function categoryOf(game: CatalogGame): Category {
  const category = (typeof game.category === "object" && game.category !== null ? game.category : {}) as Record<string, unknown>;
  return { education: field(category.education), industry: field(category.industry), major: field(category.major) };
}

// The major of the category tree a game sits under: one without an industry is under the general major.
function treeMajor(category: Category): string {
  return category.industry || catalogTexts.generalMajor;
}

export function isListed(game: CatalogGame, products: readonly Product[]): boolean {
  return game.entitlement?.status === "allowed" || products.some((product) => product.gameId === game.gameId);
}

export function gamesOfTab(games: readonly CatalogGame[], tab: CatalogTab, products: readonly Product[], now = Date.now()): CatalogGame[] {
  return tab === "mine" ? games.filter((game) => rightInForce(game.entitlement, now)) : games.filter((game) => isListed(game, products));
}

const lower = (text: string) => text.toLocaleLowerCase("zh-CN");

export function matchesSearch(game: CatalogGame, search: string): boolean {
  const needle = lower(search.trim());
  if (!needle) return true;
  const category = categoryOf(game);
  return [game.displayName, field(game.gameName), game.summary, category.education, category.industry, category.major].some((text) =>
    lower(text).includes(needle),
  );
}

export function matchesFilter(game: CatalogGame, filter: CatalogFilter): boolean {
  const category = categoryOf(game);
  if (filter.school && category.education !== filter.school) return false;
  if (filter.major && treeMajor(category) !== filter.major) return false;
  if (filter.course && category.major !== filter.course) return false;
  if (filter.delivery !== "all" && game.deliveryType !== filter.delivery) return false;
  return true;
}

export function filterActive(filter: CatalogFilter, search: string): boolean {
  return Boolean(filter.school || filter.major || filter.course || filter.delivery !== "all" || search.trim());
}

const collator = onFirstUse(() => new Intl.Collator("zh-CN"));

export function sortGames(games: CatalogGame[], sort: "recommended" | "name"): CatalogGame[] {
  return sort === "name" ? [...games].sort((a, b) => collator().compare(a.displayName, b.displayName)) : games;
}

export interface TreeMajor {
  name: string;
  count: number;
  courses: Array<{ name: string; count: number }>;
}

export interface TreeSchool {
  name: string;
  count: number;
  majors: TreeMajor[];
}

/**
 * The tree with counts over `games`: the platform's tree when it has entries, else one built from the
 * games. School types with games first, then all by name.
 */
export function buildTree(platformTree: readonly CategoryTree[], games: readonly CatalogGame[]): TreeSchool[] {
  const count = (school: string, major?: string, course?: string) =>
    games.filter((game) => {
      const c = categoryOf(game);
      return c.education === school && (major === undefined || treeMajor(c) === major) && (course === undefined || c.major === course);
    }).length;
  let shape: CategoryTree[];
  if (platformTree.length > 0) {
    shape = platformTree.map((school) => ({ ...school, majors: school.majors.map((major) => ({ ...major })) }));
  } else {
    const schools = new Map<string, Map<string, Set<string>>>();
    for (const game of games) {
      const c = categoryOf(game);
      if (!c.education) continue;
      const majors = schools.get(c.education) ?? new Map<string, Set<string>>();
      schools.set(c.education, majors);
      const major = treeMajor(c);
      const courses = majors.get(major) ?? new Set<string>();
      majors.set(major, courses);
      if (c.major) courses.add(c.major);
    }
    shape = [...schools].map(([schoolTypeName, majors]) => ({
      schoolTypeName,
      majors: [...majors].map(([majorName, courses]) => ({ majorName, courses: [...courses] })),
    }));
  }
  const tree = shape.map((school) => ({
    name: school.schoolTypeName,
    count: count(school.schoolTypeName),
    majors: school.majors.map((major) => ({
      name: major.majorName,
      count: count(school.schoolTypeName, major.majorName),
      courses: major.courses.map((course) => ({ name: course, count: count(school.schoolTypeName, major.majorName, course) })),
    })),
  }));
  return tree.sort((a, b) => Number(b.count > 0) - Number(a.count > 0) || collator().compare(a.name, b.name));
}

export interface CatalogCounts {
  mine: number;
  total: number;
  desktop: number;
  web: number;
}

export function countsOf(tabGames: readonly CatalogGame[], allGames: readonly CatalogGame[], now = Date.now()): CatalogCounts {
  return {
    mine: allGames.filter((game) => rightInForce(game.entitlement, now)).length,
    total: tabGames.length,
    desktop: tabGames.filter((game) => game.deliveryType !== "web_course").length,
    web: tabGames.filter((game) => game.deliveryType === "web_course").length,
  };
}

/** The card's version line: "网页课程", the game's version with one leading "v", or nothing. */
/** The card's version line: the current release's version when known (the catalog's may lag), else the catalog's. */
export function versionLine(game: CatalogGame, hideVersion: boolean, currentVersion?: string): string | null {
  if (game.deliveryType === "web_course") return catalogTexts.webCourse;
  if (hideVersion) return null;
  const version = field(currentVersion) || field(game.version);
  if (!version) return null;
  return /^[vV]/.test(version) ? version : `v${version}`;
}
