import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";

import { cleanup, render } from "../../testing/render";
import { emptyFilter, type CatalogFilter } from "./catalogModel";
import { CategoryPanel } from "./CategoryPanel";

afterEach(async () => {
  await cleanup();
});

const tree = [{ name: "中职", count: 2, majors: [{ name: "机械", count: 2, courses: [{ name: "车床", count: 1 }] }] }];

async function choose(filter: CatalogFilter, node: string): Promise<CatalogFilter | null> {
  let chosen: CatalogFilter | null = null;
  const view = await render(
    <CategoryPanel
      collapsed={false}
      onToggle={() => {}}
      tree={tree}
      filter={filter}
      tab="all"
      counts={{ mine: 2, total: 2, desktop: 2, web: 0 }}
      allCount={2}
      filterActive
      onFilter={(next) => (chosen = next)}
      onTab={() => {}}
    />,
  );
  const button = [...view.querySelectorAll<HTMLButtonElement>(".catalog-tree__node")].find((b) => b.textContent?.includes(node))!;
  await act(async () => button.click());
  await cleanup();
  return chosen;
}

describe("category tree", () => {
  it.each([
    // The deepest selected node chosen again clears itself; a node above it clears what lies below it.
    [{ school: "中职", major: "", course: "" }, "中职", { school: "", major: "", course: "" }],
    [{ school: "中职", major: "机械", course: "" }, "中职", { school: "中职", major: "", course: "" }],
    [{ school: "中职", major: "机械", course: "" }, "机械", { school: "中职", major: "", course: "" }],
    [{ school: "中职", major: "机械", course: "车床" }, "机械", { school: "中职", major: "机械", course: "" }],
  ])("%j, choosing %s, gives %j", async (start, node, expected) => {
    expect(await choose({ ...emptyFilter, ...start }, node)).toEqual({ ...emptyFilter, ...expected });
  });
});
