// The catalog page: search, a category tree with counts, tabs for all listed applications and those the
// user holds a right to, and one card per application with its status and action bar.
import "./CatalogPage.css";

import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { failureMessage } from "../../platform/contentClient";
import type { CatalogGame, CategoryTree, Product } from "../../platform/checks";
import { CoverImage, StatusChip } from "../../resources/CoverImage";
import { rightInForce, statusChip, type ResourceView } from "../../resources/resourceState";
import { useResources } from "../../resources/useResourceState";
import { navigate, pageLink, replaceRoute, resourceLink } from "../../router";
import type { PageProps } from "../../routes";
import { readLocalFlag, storageKeys, writeLocal } from "../../storage";
import { catalogTexts as texts, pageTitles } from "../../texts";
import { useContentClient } from "../../flows/actor";
import { useOverflowScroll } from "../../flows/overflowScroll";
import { ResourceActionBar } from "../../flows/ResourceActionBar";
import {
  buildTree,
  countsOf,
  emptyFilter,
  filterActive,
  gamesOfTab,
  matchesFilter,
  matchesSearch,
  sortGames,
  versionLine,
  type CatalogFilter,
  type CatalogTab,
  type DeliveryFilter,
} from "./catalogModel";

export const searchDebounceMs = 300;

interface CatalogData {
  status: "loading" | "ready" | "error";
  games: CatalogGame[];
  categories: CategoryTree[];
  products: Product[];
  error: string;
}

export function CatalogPage({ route }: PageProps) {
  const client = useContentClient();
  const resources = useResources();
  const workspaceGames = resources?.games ?? [];
  const [tab, setTab] = useState<CatalogTab>("all");
  const [sort, setSort] = useState<"recommended" | "name">("recommended");
  const [filter, setFilter] = useState<CatalogFilter>(emptyFilter);
  const routeQuery = route.id === "catalog" ? route.query : "";
  const [search, setSearch] = useState(routeQuery);
  const [collapsed, setCollapsed] = useState(() => readLocalFlag(storageKeys.catalogFilterCollapsed, true));
  const [refreshing, setRefreshing] = useState(false);
  const [data, setData] = useState<CatalogData>(() => ({
    status: workspaceGames.length > 0 ? "ready" : "loading",
    games: workspaceGames,
    categories: [],
    products: [],
    error: "",
  }));
  const loading = useRef(false);
  const debounce = useRef<ReturnType<typeof setTimeout> | null>(null);

  // A route change from elsewhere (the command palette) sets the search text.
  useEffect(() => {
    if (route.id === "catalog") setSearch((text) => (text.trim() === routeQuery ? text : routeQuery));
  }, [route.id, routeQuery]);

  useEffect(() => {
    if (data.games.length === 0 && workspaceGames.length > 0) setData((d) => ({ ...d, status: "ready", games: workspaceGames }));
  }, [workspaceGames]);

  const load = useCallback(
    async (force: boolean) => {
      if (!client || loading.current) return;
      loading.current = true;
      setData((d) => (d.games.length > 0 ? d : { ...d, status: "loading" }));
      const [games, categories, products] = await Promise.allSettled([
        client.getCatalogGames(force),
        client.getCourseCategories(force),
        client.getProducts(force),
      ]);
      if (categories.status === "rejected") console.warn("课程分类加载失败（已降级）:", categories.reason);
      if (products.status === "rejected") console.warn("商品信息加载失败（已降级）:", products.reason);
      setData((d) => ({
        status: games.status === "fulfilled" ? "ready" : "error",
        games: games.status === "fulfilled" ? games.value : d.games,
        categories: categories.status === "fulfilled" ? categories.value : d.categories,
        products: products.status === "fulfilled" ? products.value : d.products,
        error: games.status === "rejected" ? failureMessage(games.reason) : "",
      }));
      loading.current = false;
    },
    [client],
  );

  useEffect(() => {
    void load(false);
  }, [load]);

  const refresh = async () => {
    if (refreshing) return;
    setRefreshing(true);
    await load(true);
    setRefreshing(false);
  };

  const typeSearch = (text: string) => {
    setSearch(text);
    if (debounce.current) clearTimeout(debounce.current);
    debounce.current = setTimeout(() => {
      const trimmed = text.trim();
      replaceRoute(pageLink("catalog", trimmed));
    }, searchDebounceMs);
  };
  useEffect(() => () => {
    if (debounce.current) clearTimeout(debounce.current);
  }, []);

  const clearAll = () => {
    setFilter(emptyFilter);
    setSearch("");
    if (debounce.current) clearTimeout(debounce.current);
    replaceRoute(pageLink("catalog"));
  };

  const toggleCollapsed = useCallback(() => {
    setCollapsed((value) => {
      writeLocal(storageKeys.catalogFilterCollapsed, String(!value));
      return !value;
    });
  }, []);

  useEffect(() => {
    const key = (event: KeyboardEvent) => {
      if (event.ctrlKey && (event.key === "]" || event.key === "[")) {
        event.preventDefault();
        toggleCollapsed();
      }
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [toggleCollapsed]);

  const tabGames = useMemo(() => gamesOfTab(data.games, tab, data.products), [data.games, data.products, tab]);
  const counts = useMemo(() => countsOf(tabGames, data.games), [tabGames, data.games]);
  const tree = useMemo(() => buildTree(data.categories, tabGames), [data.categories, tabGames]);
  const shown = useMemo(
    () => sortGames(tabGames.filter((game) => matchesFilter(game, filter) && matchesSearch(game, search)), sort),
    [tabGames, filter, search, sort],
  );
  const active = filterActive(filter, search);

  return (
    <section className="catalog" aria-label={pageTitles.catalog}>
      <CategoryPanel
        collapsed={collapsed}
        onToggle={toggleCollapsed}
        tree={tree}
        filter={filter}
        tab={tab}
        counts={counts}
        allCount={data.games.length}
        filterActive={filter.school !== "" || filter.delivery !== "all"}
        onFilter={setFilter}
        onTab={setTab}
      />
      <div className="catalog__main">
        <header className="catalog__header">
          <h2 className="catalog__title">{texts.title}</h2>
          <div className="catalog__segments" role="tablist">
            {(["all", "mine"] as const).map((id) => {
              const count = id === "all" ? counts.total : counts.mine;
              return (
                <button
                  key={id}
                  type="button"
                  role="tab"
                  aria-selected={tab === id}
                  className={`catalog__segment${tab === id ? " catalog__segment--active" : ""}`}
                  onClick={() => setTab(id)}
                >
                  {id === "all" ? texts.tabAll : texts.tabMine}
                  {count > 0 ? <span className="catalog__count">{count}</span> : null}
                </button>
              );
            })}
          </div>
          <div className="catalog__search">
            <input
              type="search"
              value={search}
              placeholder={texts.searchPlaceholder}
              aria-label={texts.searchPlaceholder}
              onChange={(event) => typeSearch(event.target.value)}
            />
            {search ? (
              <button type="button" className="icon-button" aria-label={texts.clearSearch} onClick={() => typeSearch("")}>
                ×
              </button>
            ) : null}
          </div>
          <button
            type="button"
            className={`button button--quiet catalog__refresh${refreshing ? " catalog__refresh--spinning" : ""}`}
            onClick={() => void refresh()}
          >
            {texts.refresh}
          </button>
        </header>
        {active ? (
          <div className="catalog__chips">
            {filter.delivery !== "all" ? (
              <Chip label={filter.delivery === "web_course" ? texts.webCourses : texts.desktopApps} onRemove={() => setFilter({ ...filter, delivery: "all" })} />
            ) : null}
            {filter.school ? <Chip label={filter.school} onRemove={() => setFilter({ ...filter, school: "", major: "", course: "" })} /> : null}
            {filter.major ? <Chip label={filter.major} onRemove={() => setFilter({ ...filter, major: "", course: "" })} /> : null}
            {filter.course ? <Chip label={filter.course} onRemove={() => setFilter({ ...filter, course: "" })} /> : null}
            {search.trim() ? <Chip label={`“${search.trim()}”`} onRemove={() => typeSearch("")} /> : null}
            <button type="button" className="button button--quiet" onClick={clearAll}>
              {texts.clearAll}
            </button>
          </div>
        ) : null}
        <CatalogBody
          data={data}
          shown={shown}
          tab={tab}
          active={active}
          sort={sort}
          onSort={setSort}
          onReload={() => void load(true)}
          onClear={clearAll}
          client={client}
        />
      </div>
    </section>
  );
}

// A tree label that scrolls sideways when it does not fit, 350 ms into a hover.
function Label({ text }: { text: string }) {
  const scroll = useOverflowScroll(350);
  return (
    <span className="catalog-tree__label overflow-scroll" {...scroll}>
      <span className="overflow-scroll__text">{text}</span>
    </span>
  );
}

function Chip({ label, onRemove }: { label: string; onRemove: () => void }) {
  return (
    <span className="chip catalog__chip">
      {label}
      <button type="button" aria-label={`${texts.removeFilter}${label}`} onClick={onRemove}>
        ×
      </button>
    </span>
  );
}

interface BodyProps {
  data: CatalogData;
  shown: CatalogGame[];
  tab: CatalogTab;
  active: boolean;
  sort: "recommended" | "name";
  onSort: (sort: "recommended" | "name") => void;
  onReload: () => void;
  onClear: () => void;
  client: ReturnType<typeof useContentClient>;
}

function CatalogBody({ data, shown, tab, active, sort, onSort, onReload, onClear, client }: BodyProps) {
  const resources = useResources();
  if (data.status === "loading" && data.games.length === 0) {
    return (
      <div className="catalog__skeletons" aria-busy="true">
        {[0, 1, 2, 3].map((row) => (
          <div key={row} className="catalog__skeleton" />
        ))}
      </div>
    );
  }
  if (data.status === "error" && data.games.length === 0) {
    return (
      <div className="catalog__state" role="alert">
        <h3>{texts.loadFailed}</h3>
        <p>{data.error || texts.retryLater}</p>
        <button type="button" className="button button--primary" onClick={onReload}>
          {texts.reload}
        </button>
      </div>
    );
  }
  if (shown.length === 0) {
    const [title, description] = active
      ? [texts.noMatch, texts.noMatchHint]
      : tab === "mine"
        ? [texts.noneMine, texts.noneMineHint]
        : [texts.noneAll, texts.retryLater];
    return (
      <div className="catalog__state">
        <h3>{title}</h3>
        <p>{description}</p>
        {active ? (
          <button type="button" className="button button--primary" onClick={onClear}>
            {texts.clearFilter}
          </button>
        ) : null}
      </div>
    );
  }
  return (
    <>
      <div className="catalog__toolbar">
        <span>{texts.found(shown.length)}</span>
        <label className="catalog__sort">
          {texts.sort}
          <select value={sort} onChange={(event) => onSort(event.target.value as "recommended" | "name")}>
            <option value="recommended">{texts.sortRecommended}</option>
            <option value="name">{texts.sortName}</option>
          </select>
        </label>
      </div>
      <div className="catalog__grid">
        {shown.map((game) => (
          <CatalogCard key={game.gameId} game={game} view={resources?.byGameId[game.gameId]} client={client} />
        ))}
      </div>
    </>
  );
}

interface CardProps {
  game: CatalogGame;
  view: ResourceView | undefined;
  client: ReturnType<typeof useContentClient>;
}

function CatalogCard({ game, view, client }: CardProps) {
  const entitled = rightInForce(game.entitlement);
  const status = view?.status ?? "available";
  const hasRelease = view?.activeReleaseId !== undefined;
  const open = () => navigate(resourceLink(game.gameId));
  const version = versionLine(game, entitled && status === "available" && !hasRelease);
  return (
    <article
      className={`catalog-card${entitled ? "" : " catalog-card--locked"}`}
      aria-label={game.displayName}
      onClick={open}
    >
      <div className="catalog-card__media">
        <CoverImage client={client} address={game.imageUrls[0] ?? game.coverUrl} name={game.displayName} seed={game.gameId} className="catalog-card__picture" />
        <CoverImage client={client} address={game.iconUrl} name={game.displayName} seed={`${game.gameId}-icon`} className="catalog-card__icon" />
        {entitled ? null : <span className="catalog-card__lock">{texts.locked}</span>}
      </div>
      <div className="catalog-card__body">
        <div className="catalog-card__line">
          <h3 className="catalog-card__name">{game.displayName}</h3>
          <StatusChip chip={statusChip(game, view)} />
        </div>
        {version ? <p className="catalog-card__version">{version}</p> : null}
        <div className="catalog-card__actions">
          {entitled ? (
            <ResourceActionBar
              gameId={game.gameId}
              gameName={typeof game.gameName === "string" ? game.gameName : undefined}
              displayName={game.displayName}
              coverUrl={game.coverUrl}
              status={status}
              available={hasRelease || game.deliveryType === "web_course"}
              compact
              targetVersion={view?.activeVersion}
              deliveryType={game.deliveryType}
              targetUrl={game.targetUrl}
            />
          ) : (
            <button type="button" className="button button--quiet" onClick={open}>
              {texts.learnMore}
            </button>
          )}
          <a
            className="catalog-card__details"
            href={`#${resourceLink(game.gameId)}`}
            onClick={(event) => {
              event.preventDefault();
              event.stopPropagation();
              open();
            }}
          >
            {texts.details}
          </a>
        </div>
      </div>
    </article>
  );
}

interface PanelProps {
  collapsed: boolean;
  onToggle: () => void;
  tree: ReturnType<typeof buildTree>;
  filter: CatalogFilter;
  tab: CatalogTab;
  counts: ReturnType<typeof countsOf>;
  allCount: number;
  filterActive: boolean;
  onFilter: (filter: CatalogFilter) => void;
  onTab: (tab: CatalogTab) => void;
}

function CategoryPanel(props: PanelProps) {
  const { tree, filter, counts, onFilter } = props;
  const [hovered, setHovered] = useState(false);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [treeSearch, setTreeSearch] = useState("");
  const initialised = useRef(false);
  const open = !props.collapsed || hovered;

  useEffect(() => {
    if (initialised.current || tree.length === 0 || counts.total === 0) return;
    initialised.current = true;
    const withGames = tree.filter((school) => school.count > 0).map((school) => school.name);
    setExpanded(new Set(withGames.length > 0 ? withGames : [tree[0]!.name]));
  }, [tree, counts.total]);

  const needle = treeSearch.trim().toLowerCase();
  const matches = (text: string) => text.toLowerCase().includes(needle);
  const visibleTree = needle
    ? tree
        .map((school) => ({
          ...school,
          majors: school.majors
            .map((major) => ({ ...major, courses: matches(major.name) || matches(school.name) ? major.courses : major.courses.filter((c) => matches(c.name)) }))
            .filter((major) => matches(school.name) || matches(major.name) || major.courses.length > 0),
        }))
        .filter((school) => matches(school.name) || school.majors.length > 0)
    : tree;

  const selectSchool = (name: string) => {
    onFilter({ ...filter, school: filter.school === name ? "" : name, major: "", course: "" });
    setExpanded((set) => new Set(set).add(name));
  };
  const selectMajor = (school: string, major: string) => {
    const same = filter.school === school && filter.major === major;
    onFilter({ ...filter, school, major: same && !filter.course ? "" : major, course: "" });
    setExpanded((set) => new Set(set).add(school).add(`${school}\0${major}`));
  };
  const selectCourse = (school: string, major: string, course: string) => {
    onFilter({ ...filter, school, major, course: filter.course === course && filter.major === major ? "" : course });
  };
  const toggleDelivery = (delivery: DeliveryFilter) =>
    onFilter({ ...filter, delivery: filter.delivery === delivery ? "all" : delivery });
  const share = Math.min(100, Math.round((counts.mine / Math.max(1, props.allCount)) * 100));

  return (
    <aside
      className={`catalog-panel${open ? "" : " catalog-panel--rail"}`}
      aria-label={texts.categories}
      onMouseEnter={() => props.collapsed && setHovered(true)}
      onMouseLeave={() => setHovered(false)}
    >
      <div className="catalog-panel__head">
        {open ? <span className="catalog-panel__heading">{texts.categories}</span> : null}
        {props.filterActive && open ? (
          <button type="button" className="icon-button" aria-label={texts.resetCategory} title={texts.resetCategory} onClick={() => onFilter({ ...filter, school: "", major: "", course: "", delivery: "all" })}>
            ↺
          </button>
        ) : null}
        <button
          type="button"
          className="icon-button"
          aria-label={props.collapsed ? texts.pinPanel : texts.collapsePanel}
          title={props.collapsed ? texts.pinPanel : texts.collapsePanel}
          onClick={() => {
            setHovered(false);
            props.onToggle();
          }}
        >
          {props.collapsed ? "⇥" : "⇤"}
        </button>
      </div>
      {open ? (
        <div className="catalog-panel__body">
          <button
            type="button"
            className={`catalog-panel__entry${props.tab === "all" && !props.filterActive ? " catalog-panel__entry--active" : ""}`}
            onClick={() => {
              onFilter(emptyFilter);
              props.onTab("all");
            }}
          >
            {texts.allResources}
            <span>{counts.total}</span>
          </button>
          <button
            type="button"
            className={`catalog-panel__entry${props.tab === "mine" ? " catalog-panel__entry--active" : ""}`}
            onClick={() => props.onTab("mine")}
          >
            {texts.tabMine}
            <span>{counts.mine}</span>
          </button>
          <p className="catalog-panel__group">{texts.resourceTypes}</p>
          <button
            type="button"
            aria-pressed={filter.delivery === "launcher_app"}
            className={`catalog-panel__entry${filter.delivery === "launcher_app" ? " catalog-panel__entry--active" : ""}`}
            onClick={() => toggleDelivery("launcher_app")}
          >
            {texts.desktopApps}
            <span>{counts.desktop}</span>
          </button>
          <button
            type="button"
            aria-pressed={filter.delivery === "web_course"}
            className={`catalog-panel__entry${filter.delivery === "web_course" ? " catalog-panel__entry--active" : ""}`}
            onClick={() => toggleDelivery("web_course")}
          >
            {texts.webCourses}
            <span>{counts.web}</span>
          </button>
          <p className="catalog-panel__group">{texts.tree}</p>
          <div className="catalog-panel__search">
            <input
              type="search"
              value={treeSearch}
              placeholder={texts.treeSearch}
              aria-label={texts.treeSearch}
              onChange={(event) => setTreeSearch(event.target.value)}
            />
            {treeSearch ? (
              <button type="button" className="icon-button" aria-label={texts.clearTreeSearch} onClick={() => setTreeSearch("")}>
                ×
              </button>
            ) : null}
          </div>
          {visibleTree.length === 0 ? <p className="catalog-panel__empty">{texts.noCategories}</p> : null}
          <ul className="catalog-tree">
            {visibleTree.map((school) => {
              const schoolOpen = needle !== "" || expanded.has(school.name);
              return (
                <li key={school.name}>
                  <button
                    type="button"
                    className={`catalog-tree__node${school.count === 0 ? " catalog-tree__node--dim" : ""}${filter.school === school.name && !filter.major ? " catalog-tree__node--active" : ""}`}
                    aria-expanded={schoolOpen}
                    onClick={() => selectSchool(school.name)}
                  >
                    <Label text={school.name} />
                    <span>{school.count}</span>
                  </button>
                  {schoolOpen ? (
                    <ul>
                      {school.majors.map((major) => {
                        const majorOpen = needle !== "" || expanded.has(`${school.name}\0${major.name}`);
                        return (
                          <li key={major.name}>
                            <button
                              type="button"
                              className={`catalog-tree__node catalog-tree__node--major${major.count === 0 ? " catalog-tree__node--dim" : ""}${filter.school === school.name && filter.major === major.name && !filter.course ? " catalog-tree__node--active" : ""}`}
                              aria-expanded={majorOpen}
                              onClick={() => selectMajor(school.name, major.name)}
                            >
                              <Label text={major.name} />
                              <span>{major.count}</span>
                            </button>
                            {majorOpen ? (
                              <ul>
                                {major.courses.map((course, index) => (
                                  <li key={course.name}>
                                    <button
                                      type="button"
                                      className={`catalog-tree__node catalog-tree__node--course${course.count === 0 ? " catalog-tree__node--dim" : ""}${filter.course === course.name && filter.major === major.name ? " catalog-tree__node--active" : ""}`}
                                      onClick={() => selectCourse(school.name, major.name, course.name)}
                                    >
                                      <em>{String(index + 1).padStart(2, "0")}</em>
                                      <Label text={course.name} />
                                      <span>{course.count}</span>
                                    </button>
                                  </li>
                                ))}
                              </ul>
                            ) : null}
                          </li>
                        );
                      })}
                    </ul>
                  ) : null}
                </li>
              );
            })}
          </ul>
          <div className="catalog-panel__footer">
            <span>{texts.opened}</span>
            <span>{texts.openedCount(counts.mine, Math.max(1, props.allCount))}</span>
            <div className="catalog-panel__bar">
              <div className="catalog-panel__fill" style={{ width: `${share}%` }} />
            </div>
          </div>
        </div>
      ) : null}
    </aside>
  );
}
