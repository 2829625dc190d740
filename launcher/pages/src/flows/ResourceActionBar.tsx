// The action bar of one application ("rsc-action"): download with the install dialog, install, update,
// launch, open a web course, and the "more" menu with the update check, rollback and uninstall.
import "./ResourceActionBar.css";

import { useEffect, useRef, useState, type MouseEvent } from "react";

import { insideLauncher, invoke } from "../bridge";
import { requestConfirmation, showToast } from "../events";
import { Icon } from "../icons";
import type { Release } from "../platform/checks";
import type { ResourceStatus } from "../resources/resourceState";
import { useResources } from "../resources/useResourceState";
import { navigate, pageLink } from "../router";
import { applyInstallationState, loadSnapshot, onInstallationChange } from "../state/launcherState";
import { useStore } from "../state/store";
import { actionTexts, installDialogTexts } from "../texts";
import { useActor, useContentClient } from "./actor";
import { installTask, launchGame, messageOf, reloadSnapshot, startDownload, startUpdate } from "./actions";
import { barModel, type Busy } from "./actionBar";
import { continuationStore } from "./continuation";
import { InstallDialog, type InstallConfirmation } from "./InstallDialog";
import { checkDrives, initialChoice, type BaseChoice, type Drive } from "./installFolder";
import { completedInstaller, installerOf, taskPercent } from "./releasePlan";

export interface ResourceActionBarProps {
  gameId: string;
  gameName?: string;
  displayName: string;
  coverUrl?: string;
  status: ResourceStatus;
  available: boolean;
  release?: Release | null;
  compact: boolean;
  targetVersion?: string;
  onCheckUpdate?: () => void;
  deliveryType?: string;
  targetUrl?: string;
}

// What keeps a click to itself inside the bar: its buttons (a disabled one's holder too), its note and
// message, its menu and its dialog. A click anywhere else in the bar, such as the strip the bar leaves
// empty when it fills its row, belongs to what holds the bar (a catalog card opens on it).
const ownClicks = "button, .hint-holder, .rsc-action__note, .rsc-action__error, .rsc-action__menu, dialog";

function keepOwnClick(event: MouseEvent<HTMLDivElement>): void {
  const owner = event.target instanceof Element ? event.target.closest(ownClicks) : null;
  if (owner && event.currentTarget.contains(owner)) event.stopPropagation();
}

interface DialogState {
  release: Release;
  installerSize: number;
  drives: Drive[];
  initial: BaseChoice;
}

export function ResourceActionBar(props: ResourceActionBarProps) {
  const { gameId, displayName, status, compact } = props;
  const actor = useActor();
  const client = useContentClient();
  const resources = useResources();
  const continuation = useStore(continuationStore);
  const view = resources?.byGameId[gameId];
  const downloads = resources?.local.downloads ?? [];
  const inShell = insideLauncher();
  const [busy, setBusy] = useState<Busy | null>(null);
  const [holding, setHolding] = useState(false);
  const [error, setError] = useState("");
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const menu = useRef<HTMLDivElement>(null);
  // The installer the status rests on (the current release's); any completed one while the platform's view loads.
  const installer = view?.status === "downloaded" && view.download ? view.download : completedInstaller(downloads, gameId);

  // A launch answers only once the application has ended; the bar is free again as soon as it runs.
  useEffect(() => {
    if (busy === "launch" && status === "running") setBusy(null);
  }, [busy, status]);

  // An error about the application no longer holds once its installation changed, wherever that was done.
  useEffect(() => onInstallationChange((changed) => changed === gameId && setError("")), [gameId]);

  useEffect(() => {
    if (!menuOpen) return;
    const press = (event: PointerEvent) => {
      if (!menu.current?.contains(event.target as Node)) setMenuOpen(false);
    };
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      // Taken: the page under the menu must not act on the same key (the detail page goes back on it).
      event.preventDefault();
      setMenuOpen(false);
    };
    document.addEventListener("pointerdown", press);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("pointerdown", press);
      document.removeEventListener("keydown", key);
    };
  }, [menuOpen]);

  const fail = (message: string, toast?: string) => {
    setError(message);
    if (toast !== undefined) showToast(toast, "error");
  };

  const release = async (): Promise<Release> => {
    if (props.release) return props.release;
    if (!client) throw new Error(actionTexts.noInstaller);
    return client.getGameResources(gameId, true);
  };

  // Until the person confirms the install dialog nothing is downloading: the button only waits meanwhile.
  const download = async () => {
    if (!inShell || busy || holding || !actor) return;
    setHolding(true);
    setError("");
    try {
      const current = await release();
      const resource = installerOf(current);
      if (!resource) {
        fail(actionTexts.noInstaller, actionTexts.noInstaller);
        setHolding(false);
        return;
      }
      let drives: Drive[];
      try {
        drives = checkDrives(await invoke("get_system_drives"));
      } catch (reason) {
        const message = messageOf(reason, installDialogTexts.drivesFailed);
        fail(message, message);
        setHolding(false);
        return;
      }
      let configured: string | null = null;
      if (!drives.some((drive) => drive.isDefaultInstallDir)) {
        configured = (await invoke("get_device_settings").catch(() => undefined))?.installDirectory ?? null;
      }
      const initial = initialChoice(drives, configured);
      if (!initial) {
        fail(installDialogTexts.drivesFailed, installDialogTexts.drivesFailed);
        setHolding(false);
        return;
      }
      setDialog({ release: current, installerSize: resource.size, drives, initial });
    } catch (reason) {
      const message = messageOf(reason, actionTexts.retryLater);
      fail(message, message);
      setHolding(false);
    }
  };

  const confirmInstallFolder = async (_confirmation: InstallConfirmation) => {
    const state = dialog;
    setDialog(null);
    setHolding(false);
    if (!state || !actor) return;
    setBusy("download");
    const resource = installerOf(state.release);
    try {
      if (resource) await startDownload(actor, gameId, state.release.releaseId, resource.resourceId);
    } catch (reason) {
      const message = messageOf(reason, actionTexts.retryLater);
      fail(message, message);
    }
    setBusy(null);
  };

  const install = async () => {
    if (!inShell || busy || !actor || !installer) return;
    setBusy("install");
    setError("");
    try {
      await installTask(actor, gameId, installer.taskId);
      showToast(actionTexts.installed(displayName), "success");
    } catch (reason) {
      const message = messageOf(reason, actionTexts.retryLater);
      fail(message, actionTexts.installFailed(message));
    }
    setBusy(null);
  };

  const launch = async () => {
    if (!inShell || busy || !actor) return;
    setBusy("launch");
    setError("");
    try {
      await launchGame(actor, gameId, props.gameName || displayName || gameId);
    } catch (reason) {
      setError(messageOf(reason, actionTexts.retryLater));
    }
    await reloadSnapshot(actor);
    setBusy(null);
  };

  const update = async () => {
    if (!inShell || busy || continuationStore.get() || !actor) return;
    setBusy("update");
    setError("");
    try {
      await startUpdate(
        { actor, client },
        { gameId, release: props.release ?? null, installedVersion: view?.installedVersion, downloads },
      );
    } catch (reason) {
      setError(messageOf(reason, actionTexts.retryLater));
    }
    setBusy(null);
  };

  const rollback = async () => {
    if (!inShell || busy) return;
    setMenuOpen(false);
    const confirmed = await requestConfirmation({
      title: actionTexts.rollbackTitle,
      message: actionTexts.rollbackMessage(displayName),
      confirmLabel: actionTexts.rollbackConfirm,
      cancelLabel: actionTexts.cancel,
      danger: true,
    });
    if (!confirmed) return;
    setBusy("rollback");
    setError("");
    try {
      const installation = await invoke("rollback_installed_update", { gameId });
      if (installation) applyInstallationState({ gameId, installation });
    } catch (reason) {
      setError(messageOf(reason, actionTexts.retryLater));
    }
    setBusy(null);
  };

  const uninstall = async () => {
    if (!inShell || busy) return;
    setMenuOpen(false);
    const confirmed = await requestConfirmation({
      title: actionTexts.uninstallTitle,
      message: actionTexts.uninstallMessage(displayName),
      confirmLabel: actionTexts.uninstallConfirm,
      cancelLabel: actionTexts.cancel,
      danger: true,
    });
    if (!confirmed) return;
    setBusy("uninstall");
    setError("");
    try {
      await invoke("uninstall_installed_game", { gameId });
      applyInstallationState({ gameId, installation: null });
    } catch (reason) {
      setError(messageOf(reason, actionTexts.retryLater));
      if (actor) {
        const snapshot = await invoke("get_local_resource_snapshot", { userId: actor.userId }).catch(() => undefined);
        if (snapshot) loadSnapshot(snapshot);
      }
    }
    setBusy(null);
  };

  if (props.deliveryType === "web_course") {
    const open = async () => {
      if (!props.targetUrl) {
        showToast(actionTexts.courseUrlMissing, "error");
        return;
      }
      showToast(actionTexts.courseOpening(displayName), "info");
      try {
        await invoke("open_course_window", { gameId, title: displayName, url: props.targetUrl });
      } catch (reason) {
        showToast(actionTexts.courseFailed(messageOf(reason, actionTexts.retryLater)), "error");
      }
    };
    return (
      <div className={`rsc-action${compact ? " rsc-action--compact" : ""}`} onClick={keepOwnClick}>
        <button type="button" className="rsc-action__main rsc-action__main--primary" onClick={() => void open()}>
          {actionTexts.startCourse}
        </button>
      </div>
    );
  }

  const model = barModel({
    gameId,
    status,
    available: props.available,
    inShell,
    busy,
    holding,
    continuation,
    percent: taskPercent(view?.download),
    paused: view?.download?.state === "paused",
    hasCompletedInstaller: installer !== undefined,
    targetVersion: props.targetVersion,
    installedVersion: view?.installedVersion,
  });
  const click = () => {
    if (model.action === "progress") navigate(pageLink("downloads"));
    else if (model.action === "install") void install();
    else if (model.action === "launch") void launch();
    else if (model.action === "update") void update();
    else if (model.action === "download") void download();
  };

  // No "continue with the installed version" beside the update: the launcher starts only the current
  // release's version, so such a button could only fail.
  const canRollback = (status === "installed" || status === "update-available") && view?.rollbackAvailable === true && inShell;
  const showMenu = !compact && (status === "installed" || status === "update-available" || canRollback || props.onCheckUpdate !== undefined);

  return (
    <div className={`rsc-action${compact ? " rsc-action--compact" : ""}`} onClick={keepOwnClick}>
      <div className="rsc-action__row">
        {model.preparing ? (
          <span className="rsc-action__note" data-hint={actionTexts.preparingTooltip}>
            {actionTexts.preparing}
          </span>
        ) : (
          // The hint is the holder's: a disabled button may get no pointer events of its own.
          <span className="hint-holder" data-hint={model.tooltip}>
            <button
              type="button"
              className={`rsc-action__main rsc-action__main--${model.tone}`}
              disabled={model.disabled}
              onClick={click}
            >
              {model.label}
            </button>
          </span>
        )}
        {showMenu ? (
          <div className="rsc-action__more" ref={menu}>
            <button
              type="button"
              className="rsc-action__more-button"
              aria-label={actionTexts.more}
              data-hint={actionTexts.more}
              aria-expanded={menuOpen}
              onClick={() => setMenuOpen((open) => !open)}
            >
              <Icon name="more" />
            </button>
            {menuOpen ? (
              <div className="rsc-action__menu" role="menu">
                {props.onCheckUpdate ? (
                  <button
                    type="button"
                    role="menuitem"
                    onClick={() => {
                      setMenuOpen(false);
                      props.onCheckUpdate?.();
                    }}
                  >
                    {actionTexts.checkUpdate}
                  </button>
                ) : null}
                {canRollback ? (
                  <button type="button" role="menuitem" disabled={busy !== null} onClick={() => void rollback()}>
                    {actionTexts.rollback}
                  </button>
                ) : null}
                {status === "installed" || status === "update-available" ? (
                  <button type="button" role="menuitem" disabled={busy !== null || !inShell} onClick={() => void uninstall()}>
                    {busy === "uninstall" ? actionTexts.busy.uninstall : actionTexts.uninstall}
                  </button>
                ) : null}
              </div>
            ) : null}
          </div>
        ) : null}
      </div>
      {error ? (
        <p className="rsc-action__error" role="alert">
          {error}
        </p>
      ) : null}
      {dialog ? (
        <InstallDialog
          gameId={gameId}
          displayName={displayName}
          coverUrl={props.coverUrl}
          client={client}
          installerSize={dialog.installerSize}
          version={dialog.release.applicationVersion}
          drives={dialog.drives}
          initial={dialog.initial}
          onConfirm={(confirmation) => void confirmInstallFolder(confirmation)}
          onClose={() => {
            setDialog(null);
            setHolding(false);
          }}
        />
      ) : null}
    </div>
  );
}
