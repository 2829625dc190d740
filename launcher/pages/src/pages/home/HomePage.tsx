// The workspace home: greeting and counters, the showcase of recommended applications, the applications
// trained with most recently, the shelf of recommended ones (installed first) and the launch history.
import "./HomePage.css";

import { useCallback, useEffect, useMemo, useState, type MouseEvent, type ReactNode } from "react";

import { prefersReducedMotion } from "../../appearance";
import { insideLauncher } from "../../bridge";
import { showToast } from "../../events";
import { useActor, useContentClient } from "../../flows/actor";
import { launchGame, messageOf, reloadSnapshot } from "../../flows/actions";
import { formatDate } from "../../format";
import { Icon } from "../../icons";
import { ChangelogDialog } from "../../overlays/ChangelogDialog";
import { shippedReleases } from "../../overlays/changelog";
import { failureMessage } from "../../platform/contentClient";
import type { CatalogGame, Product } from "../../platform/checks";
import { CoverImage } from "../../resources/CoverImage";
import { statusChip, type ResourceView } from "../../resources/resourceState";
import { useResources } from "../../resources/useResourceState";
import { useQueuedLoad } from "../../state/queuedLoad";
import { navigate, pageLink, resourceLink } from "../../router";
import type { PageProps } from "../../routes";
import { homeTexts as texts, pagesVersion, pageTitles } from "../../texts";
import { isListed } from "../catalog/catalogModel";
import { Counter } from "./Counter";
import { HistoryDialog } from "./HistoryDialog";
import { useHoverDrawer } from "./useHoverDrawer";
import {
  categoryLine,
  countsAsInstalled,
  homeAction,
  greeting,
  launchArchives,
  seedHash,
  shelfPages,
  shortTime,
  showcasePictures,
  type LaunchArchive,
} from "./homeModel";

interface Recommended {
  status: "loading" | "ready" | "error";
  games: CatalogGame[];
  error: string;
}

const weekdays = ["周日", "周一", "周二", "周三", "周四", "周五", "周六"];

export function HomePage({ route }: PageProps) {
  const client = useContentClient();
  const actor = useActor();
  const resources = useResources();
  const byGameId = resources?.byGameId ?? {};
  const launches = resources?.local.launches ?? [];
  const running = resources?.local.runningGameIds ?? [];
  const [recommended, setRecommended] = useState<Recommended>({ status: "loading", games: [], error: "" });
  const [products, setProducts] = useState<Product[] | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [changelogOpen, setChangelogOpen] = useState(false);
  const [history, setHistory] = useState<string | null>(null);

  const loadNow = useCallback(
    async (force: boolean) => {
      if (!client) return;
      setRecommended((r) => (r.games.length > 0 ? r : { ...r, status: "loading" }));
      const ranked = launches.map((l) => ({ gameId: l.gameId, startedAt: l.startedAt, stoppedAt: l.exitedAt, result: l.result }));
      const [games, list] = await Promise.allSettled([client.getRecommendedGames(ranked, force), client.getProducts(force)]);
      if (list.status === "fulfilled") setProducts(list.value);
      setRecommended((r) =>
        games.status === "fulfilled"
          ? { status: "ready", games: games.value, error: "" }
          : { status: "error", games: r.games, error: failureMessage(games.reason) },
      );
    },
    [client, launches],
  );
  const load = useQueuedLoad(loadNow);

  useEffect(() => {
    void load(false);
  }, [load, loadNow]);

  const refresh = async () => {
    if (refreshing) return;
    setRefreshing(true);
    await load(true);
    setRefreshing(false);
  };

  const games = useMemo(
    () => (products ? recommended.games.filter((game) => isListed(game, products)) : recommended.games),
    [recommended.games, products],
  );
  const gameById = useMemo(() => new Map((resources?.games ?? []).concat(games).map((g) => [g.gameId, g])), [resources?.games, games]);
  const archives = useMemo(() => launchArchives(launches, byGameId), [launches, byGameId]);
  const installedCount = Object.values(byGameId).filter(countsAsInstalled).length;

  const launch = async (gameId: string) => {
    if (!insideLauncher() || !actor) return;
    if (running.length > 0) {
      showToast(texts.oneAtATime, "info");
      return;
    }
    const game = gameById.get(gameId);
    try {
      await launchGame(actor, gameId, game?.displayName || gameId);
    } catch (error) {
      showToast(`${texts.launchFailed}${messageOf(error, texts.retry)}`, "error");
      return;
    }
    await reloadSnapshot(actor);
  };

  const open = (gameId: string) => navigate(resourceLink(gameId));
  const now = new Date();
  const name = actor?.displayName || actor?.accountName || "";

  return (
    <section className="home" aria-label={pageTitles.home}>
      <header className="home__header">
        <div>
          <h2 className="home__greeting">
            {greeting(now.getHours())}，{name}！
          </h2>
          {/* The date has a line of its own below the greeting: no separator leads it. */}
          <p className="home__date">
            {formatDate(now)} {weekdays[now.getDay()]}
            <button type="button" className="home__version" onClick={() => setChangelogOpen(true)}>
              v{pagesVersion}
            </button>
          </p>
        </div>
        <div className="home__counters">
          <Counter label={texts.courses} value={games.length} />
          <Counter label={texts.ready} value={installedCount} />
          <Counter label={texts.launches} value={launches.length} />
          <button
            type="button"
            className={`icon-button home__refresh${refreshing ? " home__refresh--spinning" : ""}`}
            aria-label={texts.refresh}
            data-hint={texts.refresh}
            onClick={() => void refresh()}
          >
            <Icon name="refresh" />
          </button>
        </div>
        <span className="home__live" aria-live="polite">
          {refreshing || recommended.status === "loading" ? texts.refreshing : ""}
        </span>
      </header>
      <Showcase
        shown={route.id === "home"}
        state={recommended}
        games={games.filter((game) => game.isRecommended).slice(0, 5)}
        byGameId={byGameId}
        client={client}
        onReload={() => void load(true)}
        onLaunch={(id) => void launch(id)}
        onOpen={open}
      />
      <ContinueRail
        archives={archives.filter((a) => a.count > 0).slice(0, 3)}
        gameById={gameById}
        byGameId={byGameId}
        client={client}
        onLaunch={(id) => void launch(id)}
        onOpen={open}
        onHistory={() => setHistory(archives.find((a) => a.count > 0)?.gameId ?? null)}
      />
      <Shelf games={games} byGameId={byGameId} client={client} onLaunch={(id) => void launch(id)} onOpen={open} />
      <ChangelogDialog open={changelogOpen} version={pagesVersion} releases={shippedReleases()} onClose={() => setChangelogOpen(false)} />
      {history ? (
        <HistoryDialog
          archives={archives.filter((a) => a.count > 0)}
          selected={history}
          onSelect={setHistory}
          gameById={gameById}
          onClose={() => setHistory(null)}
          onOpen={(id) => {
            setHistory(null);
            open(id);
          }}
          onLaunch={(id) => {
            setHistory(null);
            void launch(id);
          }}
        />
      ) : null}
    </section>
  );
}

type Client = ReturnType<typeof useContentClient>;

interface ShowcaseProps {
  /** Home stays mounted under other pages; the showcase rotates only while home is shown. */
  shown: boolean;
  state: Recommended;
  games: CatalogGame[];
  byGameId: Record<string, ResourceView>;
  client: Client;
  onReload: () => void;
  onLaunch: (gameId: string) => void;
  onOpen: (gameId: string) => void;
}

export const showcaseIntervalMs = 5000;

function Showcase({ shown, state, games, byGameId, client, onReload, onLaunch, onOpen }: ShowcaseProps) {
  const [index, setIndex] = useState(0);
  const [picture, setPicture] = useState(0);
  const [hovered, setHovered] = useState(false);
  // Focus inside holds the showcase too: Enter must act on the course that the person sees.
  const [focused, setFocused] = useState(false);
  const game = games[Math.min(index, games.length - 1)];
  const pictures = game ? showcasePictures(game) : [];

  useEffect(() => {
    if (!shown || hovered || focused || games.length === 0) return;
    const timer = setInterval(() => {
      if (games.length > 1) {
        setIndex((i) => (i + 1) % games.length);
        setPicture(0);
      } else {
        setPicture((p) => p + 1);
      }
    }, showcaseIntervalMs);
    return () => clearInterval(timer);
  }, [shown, hovered, focused, games.length]);

  if (state.status === "loading" && games.length === 0) {
    return (
      <div className="home-showcase home-showcase--skeleton" aria-busy="true">
        {[0, 1, 2].map((row) => (
          <div key={row} className="home__skeleton" />
        ))}
      </div>
    );
  }
  if (state.status === "error" && state.games.length === 0) {
    return (
      <div className="home-showcase home-showcase--state" role="alert">
        <h3>{texts.showcaseFailed}</h3>
        <p>{state.error || texts.checkNetwork}</p>
        <button type="button" className="button button--primary" onClick={onReload}>
          {texts.reload}
        </button>
      </div>
    );
  }
  if (!game) return null;
  const allowed = game.entitlement?.status === "allowed";
  const action = homeAction(byGameId[game.gameId]);
  const step = (by: number) => {
    setIndex((i) => (i + by + games.length) % games.length);
    setPicture(0);
  };
  const address = pictures.length > 0 ? pictures[picture % pictures.length] : undefined;
  // The panel leans a little towards the pointer (at most 2 degrees each way).
  const tilt = (event: MouseEvent<HTMLDivElement>) => {
    if (prefersReducedMotion()) return;
    const box = event.currentTarget.getBoundingClientRect();
    const x = (event.clientX - box.left) / box.width - 0.5;
    const y = (event.clientY - box.top) / box.height - 0.5;
    event.currentTarget.style.transform = `perspective(1200px) rotateX(${(-y * 4).toFixed(2)}deg) rotateY(${(x * 4).toFixed(2)}deg)`;
  };
  return (
    <div
      className="home-showcase"
      onMouseEnter={() => setHovered(true)}
      onFocus={() => setFocused(true)}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocused(false);
      }}
      onMouseMove={tilt}
      onMouseLeave={(event) => {
        setHovered(false);
        event.currentTarget.style.transform = "";
      }}
    >
      <button type="button" className="home-showcase__picture" onClick={() => onOpen(game.gameId)} aria-label={game.displayName}>
        <CoverImage key={address} client={client} address={address} name={game.displayName} seed={game.gameId} className="home-showcase__image" />
      </button>
      <div className="home-showcase__info">
        <span className="home-showcase__badge">{texts.featured}</span>
        <p className="home-showcase__category">
          {categoryLine(game) || texts.defaultCategory}
          {allowed ? <span className="home-showcase__tag">{texts.licensed}</span> : null}
        </p>
        <h3 className="home-showcase__title">
          <button type="button" onClick={() => onOpen(game.gameId)}>
            {game.displayName}
          </button>
        </h3>
        <p className="home-showcase__summary">{game.summary || texts.defaultSummary}</p>
        <div className="home-showcase__actions">
          {allowed && (action === "launch" || action === "running") ? (
            <button type="button" className="button button--primary" onClick={() => onLaunch(game.gameId)}>
              {texts.launchShowcase}
            </button>
          ) : allowed && action === "update" ? (
            <button type="button" className="button button--primary" onClick={() => onOpen(game.gameId)}>
              {texts.toUpdate}
            </button>
          ) : (
            <button type="button" className="button button--primary" onClick={() => onOpen(game.gameId)}>
              {allowed ? texts.getAndInstall : texts.learnDetails}
            </button>
          )}
          {games.length > 1 ? (
            <span className="home-showcase__nav">
              <button type="button" className="icon-button" aria-label={texts.previous} data-hint={texts.previous} onClick={() => step(-1)}>
                ‹
              </button>
              {games.map((g, i) => (
                <button
                  key={g.gameId}
                  type="button"
                  className={`home-showcase__dot${i === index ? " home-showcase__dot--active" : ""}`}
                  aria-label={texts.switchTo(i + 1)}
                  data-hint={texts.switchTo(i + 1)}
                  onClick={() => {
                    setIndex(i);
                    setPicture(0);
                  }}
                />
              ))}
              <button type="button" className="icon-button" aria-label={texts.next} data-hint={texts.next} onClick={() => step(1)}>
                ›
              </button>
            </span>
          ) : null}
        </div>
      </div>
    </div>
  );
}

interface RailProps {
  archives: LaunchArchive[];
  gameById: Map<string, CatalogGame>;
  byGameId: Record<string, ResourceView>;
  client: Client;
  onLaunch: (gameId: string) => void;
  onOpen: (gameId: string) => void;
  onHistory: () => void;
}

function ContinueRail({ archives, gameById, byGameId, client, onLaunch, onOpen, onHistory }: RailProps) {
  const drawer = useHoverDrawer();
  return (
    <section className="home-section" aria-label={texts.continueTitle}>
      <header className="home-section__head">
        <h3>
          {texts.continueTitle} <small>{texts.continueHint}</small>
        </h3>
        <button type="button" className="home-section__link" onClick={onHistory} disabled={archives.length === 0}>
          {texts.history}
        </button>
      </header>
      {archives.length === 0 ? (
        <div className="home-section__empty">
          <strong>{texts.noRecent}</strong>
          <p>{texts.noRecentHint}</p>
          <button type="button" className="button button--primary" onClick={() => navigate(pageLink("catalog"))}>
            {texts.toCatalog}
          </button>
        </div>
      ) : (
        <div className="home-rail">
          {archives.map((archive) => {
            const game = gameById.get(archive.gameId);
            const status = byGameId[archive.gameId]?.status;
            const action = homeAction(byGameId[archive.gameId]);
            const name = game?.displayName || archive.gameId;
            return (
              <article
                key={archive.gameId}
                className={`home-card${status === "running" ? " home-card--running" : ""}`}
                aria-label={name}
                onMouseEnter={() => drawer.enter(archive.gameId)}
                onMouseLeave={drawer.leave}
              >
                <CoverImage client={client} address={game?.iconUrl ?? game?.coverUrl} name={name} seed={archive.gameId} className="home-card__icon" />
                <div className="home-card__text">
                  <strong>{name}</strong>
                  <span>{(game && categoryLine(game)) || texts.defaultRailCategory}</span>
                  <span>
                    {shortTime(archive.latestStart)} · {archive.count}次
                  </span>
                </div>
                {action === "running" ? (
                  <button type="button" className="button button--quiet" onClick={() => onOpen(archive.gameId)}>
                    {texts.running}
                  </button>
                ) : action === "launch" ? (
                  <button type="button" className="button button--primary" onClick={() => onLaunch(archive.gameId)}>
                    {texts.continueTraining}
                  </button>
                ) : action === "update" ? (
                  <button type="button" className="button button--primary" onClick={() => onOpen(archive.gameId)}>
                    {texts.toUpdate}
                  </button>
                ) : (
                  <button type="button" className="button button--quiet" onClick={() => onOpen(archive.gameId)}>
                    {texts.getCourse}
                  </button>
                )}
                <Drawer game={game} open={drawer.openId === archive.gameId} onOpen={() => onOpen(archive.gameId)} />
              </article>
            );
          })}
        </div>
      )}
    </section>
  );
}

function Drawer({ game, open, onOpen, action }: { game: CatalogGame | undefined; open: boolean; onOpen: () => void; action?: ReactNode }) {
  const version = typeof game?.version === "string" && game.version ? game.version : "v1.0.0";
  return (
    <div className={`home-drawer${open ? " home-drawer--open" : ""}`}>
      <p>{game?.summary || texts.defaultSummary}</p>
      <span>{(game && categoryLine(game)) || version}</span>
      <div className="home-drawer__actions">
        <button type="button" className="home-section__link" onClick={onOpen}>
          {texts.details}
        </button>
        {action}
      </div>
    </div>
  );
}

interface ShelfProps {
  games: CatalogGame[];
  byGameId: Record<string, ResourceView>;
  client: Client;
  onLaunch: (gameId: string) => void;
  onOpen: (gameId: string) => void;
}

function Shelf({ games, byGameId, client, onLaunch, onOpen }: ShelfProps) {
  const pages = useMemo(() => shelfPages(games, byGameId), [games, byGameId]);
  const [page, setPage] = useState(0);
  const drawer = useHoverDrawer();
  const { close } = drawer;
  // A page change closes the drawer.
  useEffect(() => close(), [page, close]);
  const current = pages[Math.min(page, Math.max(0, pages.length - 1))] ?? [];
  return (
    <section className="home-section" aria-label={texts.shelfTitle}>
      <header className="home-section__head">
        <h3>
          <button type="button" className="home-section__title" onClick={() => navigate(pageLink("catalog"))}>
            {texts.shelfTitle}
          </button>
        </h3>
        <button type="button" className="home-section__link" onClick={() => navigate(pageLink("catalog"))}>
          {texts.allResources(games.length)}
        </button>
        {pages.length > 1 ? (
          <span className="home-shelf__nav">
            <button type="button" className="icon-button" aria-label={texts.previousPage} data-hint={texts.previousPage} onClick={() => setPage((p) => (p - 1 + pages.length) % pages.length)}>
              ‹
            </button>
            {pages.map((_, i) => (
              <button
                key={i}
                type="button"
                className={`home-showcase__dot${i === page ? " home-showcase__dot--active" : ""}`}
                aria-label={texts.switchPage(i + 1)}
                data-hint={texts.switchPage(i + 1)}
                onClick={() => setPage(i)}
              />
            ))}
            <button type="button" className="icon-button" aria-label={texts.nextPage} data-hint={texts.nextPage} onClick={() => setPage((p) => (p + 1) % pages.length)}>
              ›
            </button>
          </span>
        ) : null}
      </header>
      <div className="home-shelf" key={page}>
        {current.map((game) => {
          const action = homeAction(byGameId[game.gameId]);
          const picture = showcasePictures(game)[0];
          const hue = 214 + (Math.abs(seedHash(game.gameId)) % 44);
          // Running is the shelf's own word; every other state is the one the status chips give on every page.
          const pill = action === "running" ? texts.simRunning : statusChip(game, byGameId[game.gameId]).label;
          return (
            <article
              key={game.gameId}
              className="home-shelf__card"
              aria-label={game.displayName}
              onMouseEnter={() => drawer.enter(game.gameId)}
              onMouseLeave={drawer.leave}
            >
              <button type="button" className="home-shelf__stage" onClick={() => onOpen(game.gameId)}>
                {picture ? (
                  <CoverImage client={client} address={picture} name={game.displayName} seed={game.gameId} className="home-shelf__picture" />
                ) : (
                  <span
                    className="home-shelf__placeholder"
                    style={{ backgroundImage: `radial-gradient(circle at 30% 30%, hsl(${hue}, 70%, 55%), hsl(${hue + 24}, 70%, 30%))` }}
                  >
                    {texts.stage}
                  </span>
                )}
                <span className="home-shelf__pill">{pill}</span>
              </button>
              <button type="button" className="home-shelf__name" onClick={() => onOpen(game.gameId)}>
                <CoverImage client={client} address={game.iconUrl} name={game.displayName} seed={`${game.gameId}-icon`} className="home-shelf__icon" />
                {game.displayName}
              </button>
              <Drawer
                game={game}
                open={drawer.openId === game.gameId}
                onOpen={() => onOpen(game.gameId)}
                action={
                  action === "running" ? (
                    <button type="button" className="button button--quiet" onClick={() => onOpen(game.gameId)}>
                      {texts.running}
                    </button>
                  ) : action === "launch" ? (
                    <button type="button" className="button button--primary" onClick={() => onLaunch(game.gameId)}>
                      {texts.trainNow}
                    </button>
                  ) : action === "update" ? (
                    <button type="button" className="button button--primary" onClick={() => onOpen(game.gameId)}>
                      {texts.toUpdate}
                    </button>
                  ) : (
                    <button type="button" className="button button--quiet" onClick={() => onOpen(game.gameId)}>
                      {texts.getCourse}
                    </button>
                  )
                }
              />
            </article>
          );
        })}
        {current.length < 4 ? (
          <button type="button" className="home-shelf__discover" onClick={() => navigate(pageLink("catalog"))}>
            <strong>{texts.exploreTitle}</strong>
            <span>{texts.exploreText}</span>
          </button>
        ) : null}
        {current.length <= 2 ? (
          <button type="button" className="home-shelf__discover" onClick={() => navigate(pageLink("downloads"))}>
            <strong>{texts.offlineTitle}</strong>
            <span>{texts.offlineText}</span>
          </button>
        ) : null}
      </div>
    </section>
  );
}
