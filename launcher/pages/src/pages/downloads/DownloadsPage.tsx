// The downloads page: the current transfer, the queue, completed packages with their install and launch
// buttons, cancelled tasks, and a transfer and storage panel.
import "./DownloadsPage.css";

import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { insideLauncher, invoke } from "../../bridge";
import type { DeviceSettings } from "../../commands";
import { requestConfirmation, showToast, type DownloadTaskView } from "../../events";
import { authorityOf, useActor, useContentClient } from "../../flows/actor";
import { installTask, launchGame, messageOf, reloadSnapshot } from "../../flows/actions";
import { continuationStore } from "../../flows/continuation";
import { formatSize } from "../../format";
import { Icon } from "../../icons";
import { ModalDialog } from "../../overlays/ModalDialog";
import type { CatalogGame } from "../../platform/checks";
import { CoverImage, StatusChip } from "../../resources/CoverImage";
import { knownReleaseVersion } from "../../resources/releaseVersions";
import { useResources } from "../../resources/useResourceState";
import { navigate, pageLink, resourceLink } from "../../router";
import { applyReturnedTask, applyTaskDeleted, loadSnapshot } from "../../state/launcherState";
import { useStore } from "../../state/store";
import { readLocal, storageKeys, writeLocal } from "../../storage";
import { downloadsTexts as texts, pageTitles } from "../../texts";
import {
  arrangeActive,
  activeSummary,
  coursewareBytes,
  displayVersion,
  groupFigures,
  groupTasks,
  isActive,
  leadingTask,
  mainTask,
  measureSpeeds,
  shownTasks,
  speedOf,
  taskVersion,
  type ReleaseFacts,
  type TaskLabel,
  type Sample,
  type TaskGroup,
} from "./downloadsModel";
import { CompletedGroup } from "./CompletedGroup";
import { CurrentCard } from "./CurrentCard";
import { StoragePanel, type DiskFigures } from "./StoragePanel";

type BatchAction = "pause" | "resume" | "clear" | "clear-cancelled";

const failurePrefix: Record<string, string> = {
  launch: texts.launchFailed,
  delete: texts.deleteFailed,
  install: texts.installFailed,
  cancel: texts.cancelFailed,
};

export function DownloadsPage() {
  const actor = useActor();
  const client = useContentClient();
  const resources = useResources();
  const continuation = useStore(continuationStore);
  const downloads = useMemo(() => resources?.local.downloads ?? [], [resources?.local.downloads]);
  const byGameId = resources?.byGameId ?? {};
  const [games, setGames] = useState<CatalogGame[]>(resources?.games ?? []);
  const [folder, setFolder] = useState<string | null>(null);
  const [disks, setDisks] = useState<DiskFigures | null>(null);
  const [installedSizes, setInstalledSizes] = useState<number[] | null>(null);
  const [busyTask, setBusyTask] = useState<string | null>(null);
  const [batch, setBatch] = useState<BatchAction | null>(null);
  const [error, setError] = useState("");
  const [expanded, setExpanded] = useState(() => readLocal(storageKeys.telemetryExpanded) === "true");
  const [notesFor, setNotesFor] = useState<string | null>(null);
  const [order, setOrder] = useState<string[]>([]);
  const [speeds, setSpeeds] = useState<Map<string, number>>(new Map());
  const [history, setHistory] = useState<number[]>([]);
  const samples = useRef<Map<string, Sample>>(new Map());
  const speedsRef = useRef<Map<string, number>>(new Map());

  // Each load counts; an answer of a load that a newer one overtook is dropped.
  const diskLoads = useRef(0);
  const loadDisks = useCallback(async () => {
    const load = ++diskLoads.current;
    let info: DiskFigures | null = null;
    try {
      info = ((await invoke("get_disk_storage_info")) as DiskFigures | undefined) ?? null;
    } catch {
      // Shown as unknown.
    }
    if (load !== diskLoads.current) return;
    setDisks(info);
    let sizes: number[] | null = null;
    try {
      const list = await invoke("get_installed_applications_storage");
      if (Array.isArray(list)) sizes = list.map((entry) => Number((entry as { sizeBytes?: unknown }).sizeBytes) || 0);
    } catch {
      // Downloads alone count.
    }
    if (load === diskLoads.current) setInstalledSizes(sizes);
  }, []);

  // The disk figures follow whatever takes or frees room, wherever it happened (an install, an update or a
  // rollback on another page, a download that ended, a deleted file): installations and ended tasks.
  const installations = resources?.local.installations;
  const roomKey = useMemo(
    () =>
      [
        ...(installations ?? []).map((i) => `${i.gameId}:${i.releaseId}:${i.installedVersion}:${i.verifiedAt}`),
        ...downloads.filter((t) => t.state === "completed" || t.state === "cancelled").map((t) => `${t.taskId}:${t.state}`),
      ].join(" "),
    [installations, downloads],
  );
  useEffect(() => {
    void loadDisks();
  }, [roomKey, loadDisks]);

  useEffect(() => {
    invoke("get_device_settings")
      .then((settings) => setFolder(settings?.downloadDirectory ?? null))
      .catch(() => {});
    client
      ?.getCatalogGames()
      .then(setGames)
      .catch(() => {});
  }, [client]);

  // A change of the downloads themselves is a speed sample; other events also give the list a new identity.
  useEffect(() => {
    const measured = measureSpeeds(downloads, samples.current, speedsRef.current, Date.now());
    if (!measured.changed) return;
    samples.current = measured.samples;
    speedsRef.current = measured.speeds;
    setSpeeds(measured.speeds);
    const active = downloads.filter(isActive);
    setHistory((h) => [...h, speedOf(active, measured.speeds)].slice(-14));
  }, [downloads]);

  const shown = useMemo(() => shownTasks(downloads), [downloads]);
  const active = shown.filter(isActive);
  const completed = shown.filter((t) => t.state === "completed");
  const cancelled = shown.filter((t) => t.state === "cancelled");
  const { current, queue } = arrangeActive(groupTasks(active), order);
  const completedGroups = groupTasks(completed);
  const totalSpeed = speedOf(active, speeds);
  const gameOf = (id: string) => games.find((g) => g.gameId === id);
  const nameOf = (id: string) => gameOf(id)?.displayName ?? id;
  const factsOf = (gameId: string): ReleaseFacts => {
    const view = byGameId[gameId];
    const catalogVersion = gameOf(gameId)?.version;
    const facts: ReleaseFacts = {
      activeReleaseId: view?.activeReleaseId,
      activeVersion: view?.activeVersion,
      catalogVersion: typeof catalogVersion === "string" ? catalogVersion : undefined,
    };
    const installation = resources?.local.installations.find((i) => i.gameId === gameId);
    if (installation) facts.installation = installation;
    facts.versionOf = (releaseId) => knownReleaseVersion(gameId, releaseId);
    return facts;
  };
  // Each task shows the version of its own release, or what it is for a material; a group its leading task's.
  const versionOf = (task: DownloadTaskView) => taskVersion(task, factsOf(task.gameId));
  const groupLabel = (group: TaskGroup) => versionOf(leadingTask(group.tasks)!);
  const labelText = (label: TaskLabel) => (label.material ? label.text : `${texts.version}${label.text}`);
  const inShell = insideLauncher();
  // The platform's view may still be loading; the launcher's own then tells running and installed apart.
  const statusOf = (gameId: string) =>
    byGameId[gameId]?.status ??
    (resources?.local.runningGameIds.includes(gameId)
      ? "running"
      : resources?.local.installations.some((i) => i.gameId === gameId)
        ? "installed"
        : undefined);

  const single = async (kind: string, taskId: string, run: () => Promise<void>) => {
    if (busyTask) return;
    setBusyTask(taskId);
    try {
      await run();
    } catch (reason) {
      showToast(`${failurePrefix[kind] ?? texts.operationFailed}：${messageOf(reason, texts.retryLater)}`, "error");
    }
    setBusyTask((busy) => (busy === taskId ? null : busy));
  };

  // A launch answers only once the application has ended; the page is free again as soon as it runs.
  const [launching, setLaunching] = useState<{ gameId: string; taskId: string } | null>(null);
  const launchedRuns = launching !== null && statusOf(launching.gameId) === "running";
  useEffect(() => {
    if (launchedRuns && launching) setBusyTask((busy) => (busy === launching.taskId ? null : busy));
  }, [launchedRuns, launching]);

  const pause = (task: DownloadTaskView) =>
    single("pause", task.taskId, async () => {
      if (!actor) return;
      const view = await invoke("pause_download", { userId: actor.userId, taskId: task.taskId });
      if (view) applyReturnedTask(view);
    });

  const resume = async (task: DownloadTaskView) => {
    if (!actor || busyTask) return;
    setBusyTask(task.taskId);
    try {
      const view = await invoke("resume_download", { ...authorityOf(actor), taskId: task.taskId });
      if (view) applyReturnedTask(view);
    } catch {
      // Left as it was; a queued task cannot be resumed and the launcher's queue takes it in turn.
    }
    setBusyTask(null);
  };

  const cancel = async (group: TaskGroup, task: DownloadTaskView) => {
    const confirmed = await requestConfirmation({
      title: texts.cancelTitle,
      message: texts.cancelMessage(nameOf(group.gameId)),
      confirmLabel: texts.cancelConfirm,
      cancelLabel: texts.keepDownloading,
      danger: true,
    });
    if (!confirmed) return;
    await single("cancel", task.taskId, async () => {
      if (!actor) return;
      const view = await invoke("cancel_download", { userId: actor.userId, taskId: task.taskId, deletePartial: true });
      if (view) applyReturnedTask(view);
    });
  };

  const remove = (task: DownloadTaskView) =>
    single("delete", task.taskId, async () => {
      if (!actor) return;
      await invoke("delete_downloaded_package", { userId: actor.userId, taskId: task.taskId });
      applyTaskDeleted({ taskId: task.taskId });
    });

  const install = (task: DownloadTaskView) =>
    single("install", task.taskId, async () => {
      if (!actor) return;
      await installTask(actor, task.gameId, task.taskId);
    });

  const launch = (gameId: string, taskId: string) => {
    if (statusOf(gameId) === "running") {
      showToast(texts.alreadyRunning, "info");
      return;
    }
    const game = gameOf(gameId);
    const name = (typeof game?.gameName === "string" && game.gameName) || game?.displayName || gameId;
    return single("launch", taskId, async () => {
      if (!actor) return;
      setLaunching({ gameId, taskId });
      try {
        await launchGame(actor, gameId, name);
      } finally {
        setLaunching(null);
      }
      await reloadSnapshot(actor);
    });
  };

  const runBatch = async (action: BatchAction) => {
    if (batch || !actor) return;
    setBatch(action);
    const each = async (tasks: DownloadTaskView[], step: (task: DownloadTaskView) => Promise<unknown>) => {
      for (const task of tasks) await step(task).catch(() => {});
    };
    if (action === "pause") {
      await each(
        active.filter((t) => t.state === "downloading" || t.state === "queued"),
        async (t) => {
          const view = await invoke("pause_download", { userId: actor.userId, taskId: t.taskId });
          if (view) applyReturnedTask(view);
        },
      );
    } else if (action === "resume") {
      await each(
        active.filter((t) => t.state === "paused" || t.state === "failed"),
        async (t) => {
          const name = t.state === "failed" ? "retry_download" : "resume_download";
          const view = await invoke(name, { ...authorityOf(actor), taskId: t.taskId });
          if (view) applyReturnedTask(view);
        },
      );
    } else {
      await each(action === "clear" ? completed : cancelled, async (t) => {
        await invoke("delete_downloaded_package", { userId: actor.userId, taskId: t.taskId });
        applyTaskDeleted({ taskId: t.taskId });
      });
    }
    setBatch(null);
  };

  const refresh = async () => {
    if (!actor) return;
    try {
      const snapshot = await invoke("get_local_resource_snapshot", { userId: actor.userId });
      if (snapshot) loadSnapshot(snapshot);
      setError("");
    } catch (reason) {
      setError(messageOf(reason, texts.retryLater));
    }
    void loadDisks();
  };

  const openFolder = async () => {
    let path = folder;
    if (!inShell) {
      const shownPath = path ?? "—";
      try {
        await navigator.clipboard.writeText(shownPath);
        showToast(texts.copied(shownPath), "info");
      } catch {
        showToast(texts.folderIs(shownPath), "info");
      }
      return;
    }
    try {
      if (!path) path = (await invoke("get_device_settings"))?.downloadDirectory ?? null;
      if (!path) throw new Error(texts.retryLater);
      await invoke("open_download_directory", { path });
    } catch {
      try {
        const settings: DeviceSettings | undefined = await invoke("get_device_settings");
        if (!settings?.downloadDirectory) throw new Error(texts.retryLater);
        setFolder(settings.downloadDirectory);
        await invoke("open_download_directory", { path: settings.downloadDirectory });
      } catch (reason) {
        setError(texts.folderFailed(messageOf(reason, texts.retryLater)));
      }
    }
  };

  const toggleExpanded = () => {
    setExpanded((value) => {
      writeLocal(storageKeys.telemetryExpanded, String(!value));
      return !value;
    });
  };

  const header = (
    <header className="downloads__header">
      <div>
        <h2 className="downloads__title">{texts.title}</h2>
        {active.length > 0 ? (
          <span className="downloads__count">
            {activeSummary(active).map((part) => (
              <span key={part}>{part}</span>
            ))}
          </span>
        ) : null}
      </div>
      <div className="downloads__batch">
        {active.some((t) => t.state === "downloading" || t.state === "queued") ? (
          <button type="button" className="button button--quiet" disabled={batch !== null} onClick={() => void runBatch("pause")}>
            {texts.pauseAll}
          </button>
        ) : null}
        {active.some((t) => t.state === "paused" || t.state === "failed") ? (
          <button type="button" className="button button--quiet" disabled={batch !== null} onClick={() => void runBatch("resume")}>
            {texts.resumeAll}
          </button>
        ) : null}
        <button type="button" className="button button--quiet" disabled={batch !== null} onClick={() => void refresh()}>
          {texts.refresh}
        </button>
      </div>
    </header>
  );

  if (shown.length === 0) {
    return (
      <section className="downloads" aria-label={pageTitles.downloads}>
        {header}
        {error ? <p className="window-error" role="alert">{error}</p> : null}
        <div className="downloads__empty">
          <h3>{texts.emptyTitle}</h3>
          <p>{texts.emptyText}</p>
          <div className="downloads__empty-actions">
            <button type="button" className="button button--primary" onClick={() => navigate(pageLink("catalog"))}>
              {texts.toCatalog}
            </button>
            <button type="button" className="button button--quiet" onClick={() => void openFolder()}>
              {texts.openFolder}
            </button>
          </div>
          {folder ? <p className="downloads__folder">{texts.defaultFolder}{folder}</p> : null}
        </div>
      </section>
    );
  }

  const cover = (gameId: string, completedCard: boolean) => {
    const game = gameOf(gameId);
    const fallback = (completedCard ? gameId.startsWith("xp-rezu") : gameId === "xp-rezu-m03") ? "/rezu-m03-hero.jpg" : undefined;
    return (
      <CoverImage
        client={client}
        address={game?.imageUrls[0] ?? game?.coverUrl ?? fallback}
        name={nameOf(gameId)}
        seed={gameId}
        className="downloads-card__cover"
      />
    );
  };

  return (
    <section className="downloads" aria-label={pageTitles.downloads}>
      {header}
      {error ? <p className="window-error" role="alert">{error}</p> : null}
      <StoragePanel
        expanded={expanded}
        onToggle={toggleExpanded}
        summary={activeSummary(active, texts.tasksRunning)}
        totalSpeed={totalSpeed}
        history={history}
        disks={disks}
        courseware={coursewareBytes(downloads, installedSizes)}
      />

      <h3 className="downloads__section">
        {current && groupFigures(current, speeds).paused ? texts.currentPausedTitle(1) : texts.currentTitle(current ? 1 : 0)}
      </h3>
      {current ? (
        <CurrentCard
          group={current}
          name={nameOf(current.gameId)}
          label={groupLabel(current)}
          labelText={labelText(groupLabel(current))}
          cover={cover(current.gameId, false)}
          speeds={speeds}
          totalSpeed={totalSpeed}
          busy={busyTask !== null}
          onNotes={() => setNotesFor(current.gameId)}
          onPause={(t) => void pause(t)}
          onResume={(t) => void resume(t)}
          onCancel={(t) => void cancel(current, t)}
          onOpenFolder={() => void openFolder()}
        />
      ) : null}

      <h3 className="downloads__section">{queue.length > 0 ? texts.queueTitle(queue.length) : texts.queueEmptyTitle}</h3>
      {queue.length === 0 ? <p className="downloads__muted">{texts.queueEmpty}</p> : null}
      {queue.map((group, index) => {
        const figures = groupFigures(group, speeds);
        const label = groupLabel(group);
        const move = (by: number) => {
          const ids = queue.map((g) => g.gameId);
          const [moved] = ids.splice(index, 1);
          ids.splice(index + by, 0, moved!);
          setOrder(ids);
        };
        return (
          <article key={group.gameId} className="downloads-queue" aria-label={nameOf(group.gameId)}>
            <span className="downloads-queue__handle" data-hint={texts.dragHint} aria-hidden="true">
              <Icon name="grip" />
            </span>
            {cover(group.gameId, false)}
            <div className="downloads-queue__text">
              <strong>
                {nameOf(group.gameId)}
                {figures.paused ? <StatusChip chip={{ label: texts.paused, tone: "warning" }} /> : null}
              </strong>
              <span>{texts.queueLine(labelText(label), group.tasks.length, formatSize(figures.total))}</span>
            </div>
            <button type="button" className="icon-button" aria-label={texts.moveUp} data-hint={texts.moveUp} disabled={index === 0} onClick={() => move(-1)}>
              ↑
            </button>
            <button type="button" className="icon-button" aria-label={texts.moveDown} data-hint={texts.moveDown} disabled={index === queue.length - 1} onClick={() => move(1)}>
              ↓
            </button>
            <button
              type="button"
              className="button button--quiet"
              onClick={() => {
                setOrder([group.gameId, ...queue.map((g) => g.gameId).filter((id) => id !== group.gameId)]);
                void resume(group.tasks[0]!);
              }}
            >
              {figures.paused ? texts.resume : texts.prioritize}
            </button>
            <button type="button" className="button button--quiet" onClick={() => navigate(resourceLink(group.gameId))}>
              {texts.details}
            </button>
          </article>
        );
      })}

      <div className="downloads__section-line">
        <h3 className="downloads__section">{texts.completedTitle(completedGroups.length)}</h3>
        {completed.length > 0 ? (
          <button type="button" className="button button--quiet" disabled={batch !== null} onClick={() => void runBatch("clear")}>
            {texts.clearCompleted}
          </button>
        ) : null}
      </div>
      {completedGroups.map((group) => {
        const main = mainTask(group.tasks, factsOf(group.gameId))!;
        const held =
          continuation !== null &&
          continuation.kind === "installer" &&
          continuation.gameId === group.gameId &&
          continuation.releaseId === main.releaseId &&
          continuation.requiredResourceIds[0] === main.resourceId;
        return (
          <CompletedGroup
            key={group.gameId}
            group={group}
            main={main}
            name={nameOf(group.gameId)}
            versionOf={versionOf}
            cover={cover(group.gameId, true)}
            status={statusOf(group.gameId)}
            held={held ? continuation.phase : null}
            busy={busyTask !== null}
            onInstall={(task) => void install(task)}
            onLaunch={() => void launch(group.gameId, main.taskId)}
            onUpdate={() => navigate(resourceLink(group.gameId))}
            onOpenFolder={() => void openFolder()}
            onRemove={remove}
          />
        );
      })}

      <div className="downloads__section-line">
        <h3 className="downloads__section">{texts.cancelledTitle(cancelled.length)}</h3>
        {cancelled.length > 0 ? (
          <button type="button" className="button button--quiet" disabled={batch !== null} onClick={() => void runBatch("clear-cancelled")}>
            {texts.clearCancelled}
          </button>
        ) : null}
      </div>
      {cancelled.map((task) => (
        <article key={task.taskId} className="downloads-cancelled" aria-label={nameOf(task.gameId)}>
          <span>
            {nameOf(task.gameId)} <small>{versionOf(task).text}{texts.cancelledMark}</small>
          </span>
          <button type="button" className="button button--quiet" disabled={busyTask !== null} onClick={() => void resume(task)}>
            {texts.restart}
          </button>
          <button type="button" className="button button--quiet" disabled={busyTask !== null} onClick={() => void remove(task)}>
            {texts.clear}
          </button>
        </article>
      ))}

      {notesFor ? (
        <ModalDialog open onDismiss={() => setNotesFor(null)} className="downloads-notes" label={texts.notesLabel}>
          <p className="downloads-notes__version">
            {texts.version}
            {current && current.gameId === notesFor ? groupLabel(current).text : displayVersion({ activeVersion: byGameId[notesFor]?.activeVersion })}
            <span className="chip chip--accent">{texts.latest}</span>
          </p>
          <h3>{nameOf(notesFor)}</h3>
          <p className="downloads-notes__text">{texts.notesText}</p>
          <div className="downloads-notes__actions">
            <button
              type="button"
              className="button button--quiet"
              onClick={() => {
                const id = notesFor;
                setNotesFor(null);
                navigate(resourceLink(id));
              }}
            >
              {texts.notesDetails}
            </button>
            <button type="button" className="button button--primary" onClick={() => setNotesFor(null)}>
              {texts.gotIt}
            </button>
          </div>
        </ModalDialog>
      ) : null}
    </section>
  );
}
