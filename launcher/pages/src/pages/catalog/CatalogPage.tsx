// The catalog page: search, a category tree with counts, tabs for all listed applications and those the
// user holds a right to, and one card per application with its status and action bar.
import "./CatalogPage.css";

import { useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";

import { failureMessage } from "../../platform/contentClient";
import type { CatalogGame, CategoryTree, Product } from "../../platform/checks";
import { CoverImage, StatusChip } from "../../resources/CoverImage";
import { rightInForce, statusChip, type ResourceView } from "../../resources/resourceState";
import { ResourceStateContext, useResources } from "../../resources/useResourceState";
import { navigate, pageLink, replaceRoute, resourceLink } from "../../router";
import type { PageProps } from "../../routes";
import { useQueuedLoad } from "../../state/queuedLoad";
import { readLocalFlag, storageKeys, writeLocal } from "../../storage";
import { catalogTexts as texts, pageTitles } from "../../texts";
import { useContentClient } from "../../flows/actor";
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
} from "./catalogModel";
import { CategoryPanel } from "./CategoryPanel";
import { dialogHoldsPage } from "../../overlays/ModalDialog";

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
  const resourceHandle = useContext(ResourceStateContext);
  const workspaceGames = resources?.games ?? [];
  const [tab, setTab] = useState<CatalogTab>("all");
  const [sort, setSort] = useState<"recommended" | "name">("recommended");
  const [filter, setFilter] = useState<CatalogFilter>(emptyFilter);
  // The page stays mounted once shown; its timers and keys act only while it is the page shown.
  const onShow = route.id === "catalog";
  const routeQuery = onShow ? route.query : "";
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
  const debounce = useRef<ReturnType<typeof setTimeout> | null>(null);

  // A route change from elsewhere (the command palette) sets the search text.
  useEffect(() => {
    if (onShow) setSearch((text) => (text.trim() === routeQuery ? text : routeQuery));
  }, [onShow, routeQuery]);

  useEffect(() => {
    if (data.games.length === 0 && workspaceGames.length > 0) setData((d) => ({ ...d, status: "ready", games: workspaceGames }));
  }, [workspaceGames]);

  const loadNow = useCallback(
    async (force: boolean) => {
      if (!client) return;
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
    },
    [client],
  );
  const load = useQueuedLoad(loadNow);

  useEffect(() => {
    void load(false);
  }, [load, loadNow]);

  // A reload the user asks for also has the resource state read the rights and current releases anew, so
  // a switched release shows as an update on the cards; the catalog list alone would not change for it.
  const reload = async () => {
    await load(true);
    if (client) await resourceHandle?.load(client, true);
  };

  const refresh = async () => {
    if (refreshing) return;
    setRefreshing(true);
    await reload();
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
  // Leaving the page drops a search still waiting for its pause: it must not bring the person back.
  useEffect(() => {
    if (onShow) return;
    if (debounce.current) clearTimeout(debounce.current);
    debounce.current = null;
  }, [onShow]);
  useEffect(() => () => {
    if (debounce.current) clearTimeout(debounce.current);
  }, []);

  const clearAll = () => {
    setFilter(emptyFilter);
    setSearch("");
    if (debounce.current) clearTimeout(debounce.current);
    replaceRoute(pageLink("catalog"));
  };

  const setPanelCollapsed = useCallback((next: boolean | ((value: boolean) => boolean)) => {
    setCollapsed((value) => {
      const collapsed = typeof next === "function" ? next(value) : next;
      writeLocal(storageKeys.catalogFilterCollapsed, String(collapsed));
      return collapsed;
    });
  }, []);
  const toggleCollapsed = useCallback(() => setPanelCollapsed((value) => !value), [setPanelCollapsed]);

  // Each key does what its button's hint says: Ctrl+] pins the panel open, Ctrl+[ collapses it. Some
  // keyboard layouts give another character with Ctrl held; the key's place decides then.
  useEffect(() => {
    if (!onShow) return;
    const key = (event: KeyboardEvent) => {
      if (!event.ctrlKey) return;
      const pin = event.key === "]" || event.code === "BracketRight";
      const collapse = event.key === "[" || event.code === "BracketLeft";
      if (!pin && !collapse) return;
      event.preventDefault();
      if (!dialogHoldsPage()) setPanelCollapsed(collapse);
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [onShow, setPanelCollapsed]);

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
              <button type="button" className="icon-button" aria-label={texts.clearSearch} data-hint={texts.clearSearch} onClick={() => typeSearch("")}>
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
          onReload={() => void reload()}
          onClear={clearAll}
          client={client}
        />
      </div>
    </section>
  );
}

function Chip({ label, onRemove }: { label: string; onRemove: () => void }) {
  return (
    <span className="chip catalog__chip">
      {label}
      <button type="button" aria-label={`${texts.removeFilter}${label}`} data-hint={`${texts.removeFilter}${label}`} onClick={onRemove}>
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
  // Also after a refresh of a list already shown, so that a failed refresh does not pass unseen.
  if (data.status === "error") {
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
  const version = versionLine(game, entitled && status === "available" && !hasRelease, view?.activeVersion);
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
