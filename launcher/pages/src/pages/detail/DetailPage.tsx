// The resource detail page: media stage, profile, action banner, materials, update note and learning
// record, with the materials and operations workspaces opened by the route's section.
import "./DetailPage.css";

import { useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";

import { insideLauncher, invoke } from "../../bridge";
import type { RunRecord } from "../../events";
import { useActor, useContentClient } from "../../flows/actor";
import { installerOf } from "../../flows/releasePlan";
import { ResourceActionBar } from "../../flows/ResourceActionBar";
import { formatDate, formatDateTime, formatSize } from "../../format";
import { Icon } from "../../icons";
import { failureMessage } from "../../platform/contentClient";
import { HomeDataError, type CatalogGame, type Content, type Release } from "../../platform/checks";
import { CoverImage } from "../../resources/CoverImage";
import { rightInForce } from "../../resources/resourceState";
import { ResourceStateContext, useResources } from "../../resources/useResourceState";
import { materialLink, navigate, replaceRoute, resourceLink, returnFromResource, type ResourceRoute, type Route } from "../../router";
import { detailTexts as texts, pageTitles } from "../../texts";
import { MaterialsWorkspace } from "./MaterialsWorkspace";
import { materialListOf, materialsOf } from "./materials";
import { OperationsWorkspace } from "./OperationsWorkspace";
import { checkRecords, durationWords, highScore, passRate, resultWord, type OperationRecord } from "./records";
import { WorkspaceDialog } from "./WorkspaceDialog";
import { dialogHoldsPage } from "../../overlays/ModalDialog";

interface PageData {
  status: "loading" | "ready" | "error";
  error: string;
  game: CatalogGame | null;
  release: Release | null;
  content: Content | null;
}

function withV(version: string): string {
  return /^[vV]/.test(version) ? version : `v${version}`;
}

/** Industry and major joined, unless one holds the other. */
export function categoryLineOf(game: CatalogGame): string {
  const category = (typeof game.category === "object" && game.category !== null ? game.category : {}) as Record<string, unknown>;
  const industry = typeof category.industry === "string" ? category.industry : "";
  const major = typeof category.major === "string" ? category.major : "";
  if (industry && major && (industry.includes(major) || major.includes(industry))) return major || industry;
  return [industry, major].filter(Boolean).join(" · ");
}

export function DetailPage({ route }: { route: Route }) {
  const resourceRoute = route.id === "resource" ? (route as ResourceRoute) : null;
  const gameId = resourceRoute?.resourceId ?? "";
  const client = useContentClient();
  const actor = useActor();
  const resources = useResources();
  const resourceHandle = useContext(ResourceStateContext);
  const view = resources?.byGameId[gameId];
  const downloads = resources?.local.downloads ?? [];
  const launches = useMemo(() => (resources?.local.launches ?? []).filter((l) => l.gameId === gameId), [resources?.local.launches, gameId]);
  const [data, setData] = useState<PageData>({ status: "loading", error: "", game: null, release: null, content: null });
  const [summary, setSummary] = useState<{ totalDurationSeconds: number; latest: RunRecord | null } | null>(null);
  const [records, setRecords] = useState<OperationRecord[]>([]);
  const [selected, setSelected] = useState(0);
  const [viewer, setViewer] = useState<number | null>(null);
  const [stuck, setStuck] = useState(false);
  const banner = useRef<HTMLDivElement>(null);
  const strip = useRef<HTMLDivElement>(null);
  const loads = useRef(0);

  const load = useCallback(
    async (force: boolean) => {
      if (!client || !gameId) return;
      const serial = ++loads.current;
      setData((d) => ({ ...d, status: "loading" }));
      try {
        const games = await client.getCatalogGames(force);
        const game = games.find((g) => g.gameId === gameId);
        if (!game) throw new HomeDataError(texts.notFound, { code: "RESOURCE_NOT_FOUND", retryable: false });
        let release: Release | null = null;
        try {
          release = await client.getGameResources(gameId, force);
        } catch (error) {
          if (!(error instanceof HomeDataError) || !["RELEASE_NOT_FOUND", "ENTITLEMENT_REQUIRED"].includes(error.code)) throw error;
        }
        let content: Content | null = null;
        try {
          content = await client.getGameContent(gameId, force);
        } catch (error) {
          if (!(error instanceof HomeDataError) || error.code !== "CONTENT_NOT_AVAILABLE") throw error;
        }
        if (serial === loads.current) setData({ status: "ready", error: "", game, release, content });
      } catch (error) {
        if (serial === loads.current) setData((d) => ({ ...d, status: "error", error: failureMessage(error) }));
      }
    },
    [client, gameId],
  );

  useEffect(() => {
    void load(false);
  }, [load]);

  // The page's reload (its refresh button, "重新加载" and the update check) refreshes the cached release;
  // the resource state then reads it, so a new version shows as an update at once and not only at the next
  // renewal of the session.
  const reload = async () => {
    await load(true);
    if (client) await resourceHandle?.load(client);
  };

  // After an operation on this game ended its current release was read anew (resource state): the page
  // takes that answer from the client's cache, so its update note, sizes and action bar follow it.
  const releaseReads = resources?.releaseReads[gameId] ?? 0;
  useEffect(() => {
    if (releaseReads === 0 || !client || !gameId) return;
    let live = true;
    client.getGameResources(gameId).then(
      (release) => live && setData((d) => (d.status === "ready" ? { ...d, release } : d)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [client, gameId, releaseReads]);

  // The summary and the unfiltered records follow the launch records, so a finished launch refreshes them.
  useEffect(() => {
    if (!actor || !gameId || !insideLauncher()) return;
    let live = true;
    invoke("get_launch_runtime_summary", { userId: actor.userId, gameId })
      .then((s) => live && setSummary(s ?? null))
      .catch(() => live && setSummary(null));
    invoke("get_operation_records", { userId: actor.userId, gameId })
      .then((r) => live && setRecords(checkRecords(r)))
      .catch(() => live && setRecords([]));
    return () => {
      live = false;
    };
  }, [actor, gameId, launches]);

  useEffect(() => {
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      if (dialogHoldsPage() || viewer !== null) return;
      returnFromResource();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [viewer]);

  useEffect(() => {
    const element = banner.current;
    if (!element || typeof IntersectionObserver !== "function") return;
    const observer = new IntersectionObserver(([entry]) => setStuck(entry ? !entry.isIntersecting : false), { rootMargin: "-20px 0px 0px 0px" });
    observer.observe(element);
    return () => observer.disconnect();
  }, [data.status]);

  const { game, release, content } = data;
  const list = materialListOf(content, release);
  const videos = materialsOf(list, "video");
  const manuals = materialsOf(list, "manual");

  // Also after a reload of a page already shown: its refresh or update check must not fail unseen.
  if (data.status === "error") {
    return (
      <section className="detail" aria-label={pageTitles.resource}>
        <div className="detail__state" role="alert">
          <h3>{texts.loadFailed}</h3>
          <p>{data.error || texts.missing}</p>
          <div className="detail__state-actions">
            <button type="button" className="button button--primary" onClick={() => void reload()}>
              {texts.reload}
            </button>
            <button type="button" className="button button--quiet" onClick={returnFromResource}>
              {texts.backToCatalog}
            </button>
          </div>
        </div>
      </section>
    );
  }
  if (!game) {
    return (
      <section className="detail" aria-label={pageTitles.resource} aria-busy="true">
        <div className="detail__skeleton" />
      </section>
    );
  }

  const webCourse = game.deliveryType === "web_course";
  const entitled = rightInForce(game.entitlement);
  const pictures = game.imageUrls.filter((url) => url !== game.iconUrl && url !== game.coverUrl);
  const stagePictures = pictures.length > 0 ? pictures : game.coverUrl ? [game.coverUrl] : [];
  const items = [
    ...stagePictures.map((url) => ({ kind: "picture" as const, url })),
    ...videos.map((v) => ({ kind: "video" as const, url: game.coverUrl ?? stagePictures[0], video: v })),
  ];
  const current = items[Math.min(selected, items.length - 1)];
  const rate = passRate(records);
  const best = highScore(records);
  const installer = installerOf(release);
  const gameVersion = typeof game.version === "string" && game.version ? withV(game.version) : null;
  const baseVersion = webCourse
    ? texts.onlineCourseware
    : // The current release's own version first: the catalog's may lag behind a new release.
      release?.applicationVersion
      ? withV(release.applicationVersion)
      : (gameVersion ?? texts.latestVersion);
  const versionRow = !webCourse && view?.installedVersion ? texts.installedVersion(view.installedVersion) : baseVersion;
  const description =
    typeof content?.manifest.description === "string" && content.manifest.description.trim() !== ""
      ? content.manifest.description
      : game.summary || texts.noDescription;
  const latestStart = summary?.latest?.startedAt ?? launches[0]?.startedAt;
  const openWorkspace = (section: "videos" | "manuals" | "operations", item?: string) => navigate(materialLink(gameId, section, item));
  const closeWorkspace = () => replaceRoute(resourceLink(gameId));

  return (
    <section className="detail" aria-label={pageTitles.resource}>
      <header className="detail__top">
        <button type="button" className="icon-button" aria-label={texts.back} data-hint={texts.back} onClick={returnFromResource}>
          ←
        </button>
        <nav className="detail__crumbs">
          <button type="button" onClick={returnFromResource}>
            {texts.crumbRoot}
          </button>
          <span>/</span>
          <strong>{game.displayName}</strong>
        </nav>
        <button type="button" className="icon-button" aria-label={texts.refresh} data-hint={texts.refresh} onClick={() => void reload()}>
          <Icon name="refresh" />
        </button>
      </header>

      <div className="detail__hero">
        <div className="detail-stage">
          {current ? (
            <button
              type="button"
              className={`detail-stage__main${current.kind === "video" ? " detail-stage__main--video" : ""}`}
              aria-label={current.kind === "video" ? (current.video.title ?? texts.defaultVideoTitle) : game.displayName}
              onClick={() =>
                current.kind === "video" ? openWorkspace("videos", current.video.resourceId) : setViewer(stagePictures.indexOf(current.url!))
              }
            >
              <CoverImage client={client} address={current.url} name={game.displayName} seed={gameId} className="detail-stage__picture" />
              {current.kind === "video" ? <span className="detail-stage__play">
                  <Icon name="play" size={20} />
                </span> : null}
            </button>
          ) : (
            <CoverImage client={client} address={undefined} name={game.displayName} seed={gameId} className="detail-stage__picture" />
          )}
          {items.length > 1 ? (
            <div className="detail-stage__strip-line">
              {items.length > 5 ? (
                <button type="button" className="icon-button" aria-label={texts.scrollLeft} data-hint={texts.scrollLeft} onClick={() => strip.current?.scrollBy({ left: -240 })}>
                  ‹
                </button>
              ) : null}
              <div className="detail-stage__strip" ref={strip}>
                {items.map((item, index) => (
                  <button
                    key={index}
                    type="button"
                    className={`detail-stage__thumb${index === selected ? " detail-stage__thumb--selected" : ""}`}
                    aria-label={item.kind === "video" ? texts.switchToVideo : texts.preview(index + 1)}
                    onClick={() => setSelected(index)}
                  >
                    <CoverImage client={client} address={item.url} name={game.displayName} seed={gameId} className="detail-stage__thumb-picture" />
                  </button>
                ))}
              </div>
              {items.length > 5 ? (
                <button type="button" className="icon-button" aria-label={texts.scrollRight} data-hint={texts.scrollRight} onClick={() => strip.current?.scrollBy({ left: 240 })}>
                  ›
                </button>
              ) : null}
            </div>
          ) : null}
        </div>

        <div className="detail-profile">
          <div className="detail-profile__head">
            <CoverImage client={client} address={game.coverUrl ?? game.iconUrl} name={game.displayName} seed={gameId} className="detail-profile__cover" />
            <div>
              <span className="chip chip--accent">{webCourse ? texts.webCourseware : texts.course3d}</span>
              <h2 className="detail-profile__name">{game.displayName}</h2>
              <p className="detail-profile__category">{categoryLineOf(game)}</p>
            </div>
          </div>
          <p className="detail-profile__tags">
            {texts.profileTags.map((tag) => (
              <span key={tag} className="chip">
                {tag}
              </span>
            ))}
          </p>
          <p className="detail-profile__description">{description}</p>
          <dl className="detail-profile__rows">
            <div>
              <dt>{texts.rowAssessment}</dt>
              <dd>{rate === null ? texts.noAssessment : texts.assessment(rate, records.length)}</dd>
            </div>
            <div>
              <dt>{texts.rowVersion}</dt>
              <dd>{versionRow}</dd>
            </div>
            {installer ? (
              <div>
                <dt>{texts.rowSize}</dt>
                <dd>{formatSize(installer.size)}</dd>
              </div>
            ) : null}
            {latestStart ? (
              <div>
                <dt>{texts.rowLastRun}</dt>
                <dd>{formatDate(latestStart * 1000)}</dd>
              </div>
            ) : null}
          </dl>
          <div ref={banner} className="detail-banner__anchor" />
          <div className={`detail-banner${stuck ? " detail-banner--stuck" : ""}`}>
            {stuck ? (
              <span className="detail-banner__identity">
                <CoverImage client={client} address={game.coverUrl} name={game.displayName} seed={gameId} className="detail-banner__cover" />
                <span className="detail-banner__name" data-hint={game.displayName}>
                  {game.displayName}
                </span>
              </span>
            ) : null}
            {entitled ? (
              <ResourceActionBar
                gameId={gameId}
                gameName={typeof game.gameName === "string" ? game.gameName : undefined}
                displayName={game.displayName}
                coverUrl={game.coverUrl}
                status={view?.status ?? "available"}
                available={release !== null || webCourse}
                release={release}
                compact={false}
                targetVersion={view?.activeVersion}
                onCheckUpdate={() => void reload()}
                deliveryType={game.deliveryType}
                targetUrl={game.targetUrl}
              />
            ) : (
              <>
                <span className="hint-holder" data-hint={texts.lockedTooltip}>
                  <button type="button" className="button detail-banner__locked" disabled>
                    <Icon name="lock" size={14} />
                    {texts.locked}
                  </button>
                </span>
                <span className="detail-banner__reason">{texts.lockedTooltip}</span>
              </>
            )}
          </div>
        </div>
      </div>

      <section className="detail-section" aria-label={texts.materialsTitle}>
        <h3>{texts.materialsTitle}</h3>
        {videos.length === 0 && manuals.length === 0 ? (
          <p className="detail-section__empty">{texts.noMaterials}</p>
        ) : (
          <>
            {videos.length > 0 ? <h4>{texts.videosHeading(videos.length)}</h4> : null}
            <div className="detail-materials-cards">
              {videos.map((video, index) => (
                <article key={video.resourceId} className="detail-material-card">
                  <strong>{video.title ?? texts.videoFallback(index + 1)}</strong>
                  <span>
                    {formatSize(video.size)}
                    {texts.videoSuffix}
                  </span>
                  <button type="button" className="button button--primary" onClick={() => openWorkspace("videos", video.resourceId)}>
                    {texts.play}
                  </button>
                </article>
              ))}
            </div>
            {manuals.length > 0 ? <h4>{texts.manualsHeading(manuals.length)}</h4> : null}
            <div className="detail-materials-cards">
              {manuals.map((manual, index) => (
                <article key={manual.resourceId} className="detail-material-card">
                  <strong>{manual.title ?? texts.manualFallback(index + 1)}</strong>
                  <span>
                    {formatSize(manual.size)}
                    {texts.manualSuffix}
                  </span>
                  <button type="button" className="button button--primary" onClick={() => openWorkspace("manuals", manual.resourceId)}>
                    {texts.read}
                  </button>
                </article>
              ))}
            </div>
          </>
        )}
      </section>

      <section className="detail-section" aria-label={texts.overviewTitle}>
        <h3>{texts.overviewTitle}</h3>
        <div className="detail-overview">
          {(
            [
              [texts.modulesTitle, texts.modules],
              [texts.requirementsTitle, texts.requirements],
              [texts.featuresTitle, texts.features],
            ] as const
          ).map(([title, items]) => (
            <div key={title}>
              <h4>{title}</h4>
              <ul>
                {items.map((item) => (
                  <li key={item}>{item}</li>
                ))}
              </ul>
            </div>
          ))}
        </div>
      </section>

      <section className="detail-section" aria-label={texts.updateTitle}>
        <h3>
          {texts.updateTitle} <span className="detail-section__version">{baseVersion}</span>{" "}
          <span className="chip">{release?.update.required ? texts.recommended : texts.regular}</span>
        </h3>
        <p className="detail-section__notes">{release?.releaseNotes || texts.noNotes}</p>
      </section>

      <section className="detail-section" aria-label={texts.recordTitle}>
        <h3>
          {texts.recordTitle}
          {insideLauncher() ? (
            <button type="button" className="detail-section__link" onClick={() => openWorkspace("operations")}>
              {texts.allRecords}
            </button>
          ) : null}
        </h3>
        <dl className="detail-record__figures">
          <div>
            <dt>{texts.studyTime}</dt>
            <dd>{durationWords(summary?.totalDurationSeconds ?? 0)}</dd>
          </div>
          <div>
            <dt>{texts.bestScore}</dt>
            <dd>{best === null ? texts.none : texts.points(best)}</dd>
          </div>
          <div>
            <dt>{texts.passRate}</dt>
            <dd>{rate === null ? "—" : `${rate}%`}</dd>
          </div>
        </dl>
        <h4>{texts.recent}</h4>
        {records.length === 0 ? (
          <p className="detail-section__empty">
            {texts.noPractice}
            <br />
            {texts.noPracticeHint}
          </p>
        ) : (
          <ul className="detail-record__recent">
            {records.slice(0, 3).map((record) => (
              <li key={record.id}>
                <strong>{record.note || record.experimentId || texts.practice}</strong>
                <span>{formatDateTime(record.occurredAt * 1000)}</span>
                {typeof record.score === "number" ? <span>{texts.points(record.score)}</span> : null}
                <span className="chip">{resultWord(record.result, "page")}</span>
              </li>
            ))}
          </ul>
        )}
      </section>

      {viewer !== null && stagePictures.length > 0 ? (
        <PictureViewer pictures={stagePictures} index={viewer} onIndex={setViewer} client={client} name={game.displayName} seed={gameId} />
      ) : null}

      {resourceRoute?.workspace === "video" || resourceRoute?.workspace === "manual" ? (
        <WorkspaceDialog
          title={game.displayName}
          workspace={resourceRoute.workspace === "video" ? texts.workspaceVideo : texts.workspaceManual}
          onClose={closeWorkspace}
        >
          <MaterialsWorkspace
            key={resourceRoute.workspace}
            actor={actor}
            gameId={gameId}
            type={resourceRoute.workspace}
            list={list}
            downloads={downloads}
            itemId={resourceRoute.itemId}
            onSelect={(id) => replaceRoute(materialLink(gameId, resourceRoute.workspace === "video" ? "videos" : "manuals", id))}
          />
        </WorkspaceDialog>
      ) : null}
      {resourceRoute?.workspace === "operations" ? (
        <WorkspaceDialog title={game.displayName} workspace={texts.workspaceOperations} onClose={closeWorkspace}>
          <OperationsWorkspace actor={actor} gameId={gameId} />
        </WorkspaceDialog>
      ) : null}
    </section>
  );
}

interface ViewerProps {
  pictures: string[];
  index: number;
  onIndex: (index: number | null) => void;
  client: ReturnType<typeof useContentClient>;
  name: string;
  seed: string;
}

function PictureViewer({ pictures, index, onIndex, client, name, seed }: ViewerProps) {
  useEffect(() => {
    const key = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        onIndex(null);
      } else if (event.key === "ArrowLeft") {
        onIndex((index - 1 + pictures.length) % pictures.length);
      } else if (event.key === "ArrowRight") {
        onIndex((index + 1) % pictures.length);
      }
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [index, pictures.length, onIndex]);
  return (
    <div className="detail-viewer" role="dialog" aria-label={name}>
      <button type="button" className="icon-button detail-viewer__close" aria-label={texts.closeViewer} data-hint={texts.closeViewer} onClick={() => onIndex(null)}>
        ×
      </button>
      <CoverImage client={client} address={pictures[index]} name={name} seed={seed} className="detail-viewer__picture" />
    </div>
  );
}
