// The commands behind the install, update and launch flows, shared by the action bar, the downloads page,
// the home page and the update continuation. Every task, installation and snapshot a command returns goes
// to the resource state.
import { invoke, rejectionText } from "../bridge";
import type { LocalResourceSnapshot } from "../commands";
import { showToast, type InstallationView } from "../events";
import type { ContentClient } from "../platform/contentClient";
import type { Release } from "../platform/checks";
import { navigate, pageLink } from "../router";
import { applyInstallationState, applyReturnedTask, loadSnapshot } from "../state/launcherState";
import { installDirectoryKey, readLocal, removeLocal } from "../storage";
import { actionTexts } from "../texts";
import { authorityOf, type Actor } from "./actor";
import {
  dropContinuation,
  isCurrentIntent,
  markApplying,
  registerUpdateContinuation,
  type ContinuationStep,
  type UpdateContinuation,
} from "./continuation";
import { directPatch, installerOf, releaseTask } from "./releasePlan";
import type { DownloadTaskView } from "../events";

export const fullPackageRequired = "UPDATE_FULL_PACKAGE_REQUIRED";

/** The code of a command's rejection or a page error, if it has one. */
export function errorCode(reason: unknown): string | undefined {
  if (typeof reason === "object" && reason !== null && "code" in reason) {
    const code = (reason as { code: unknown }).code;
    if (typeof code === "string") return code;
  }
  return undefined;
}

/** The message of a failure: a page error's message, a command's rejection text or `message`; else `fallback`. */
export function messageOf(reason: unknown, fallback = ""): string {
  if (reason instanceof Error) return reason.message || fallback;
  return rejectionText(reason, fallback);
}

export interface FlowContext {
  actor: Actor;
  client: Pick<ContentClient, "getGameResources"> | null;
}

async function releaseFor(context: FlowContext, gameId: string, given?: Release | null): Promise<Release> {
  if (given) return given;
  if (!context.client) throw new Error(actionTexts.noUpdateInstaller);
  return context.client.getGameResources(gameId, true);
}

export async function startDownload(actor: Actor, gameId: string, releaseId: string, resourceId: string): Promise<DownloadTaskView | undefined> {
  const task = await invoke("start_download", { ...authorityOf(actor), gameId, releaseId, resourceId });
  if (task) applyReturnedTask(task);
  return task;
}

/** Downloads the release's installer and registers an installer continuation for it. */
async function switchToInstaller(context: FlowContext, gameId: string, release: Release): Promise<void> {
  const installer = installerOf(release);
  if (!installer) throw new Error(actionTexts.noUpdateInstaller);
  await startDownload(context.actor, gameId, release.releaseId, installer.resourceId);
  registerUpdateContinuation({
    gameId,
    releaseId: release.releaseId,
    targetVersion: release.applicationVersion,
    kind: "installer",
    requiredResourceIds: [installer.resourceId],
  });
}

export interface UpdateRequest {
  gameId: string;
  release?: Release | null;
  installedVersion?: string;
  downloads: readonly DownloadTaskView[];
}

/**
 * The update button: a direct patch when one qualifies and the release lists its installed files, else
 * the full installer; files not yet downloaded are queued under a continuation. Throws the inline error.
 */
export async function startUpdate(context: FlowContext, request: UpdateRequest): Promise<void> {
  const { gameId } = request;
  let patchId: string | undefined;
  try {
    const release = await releaseFor(context, gameId, request.release);
    const installer = installerOf(release);
    if (!installer) throw new Error(actionTexts.noUpdateInstaller);
    const patch = directPatch(release, request.installedVersion);
    if (!patch || !release.installedFiles) {
      await switchToInstaller(context, gameId, release);
      showToast(actionTexts.installerQueued, "success");
      navigate(pageLink("downloads"));
      return;
    }
    const required = [patch.resourceId, patch.baseFiles?.resourceId, release.installedFiles.resourceId].filter(
      (id): id is string => typeof id === "string",
    );
    const done = (id: string) => releaseTask(request.downloads, gameId, release.releaseId, id)?.state === "completed";
    if (!required.every(done)) {
      for (const id of required) await startDownload(context.actor, gameId, release.releaseId, id);
      registerUpdateContinuation({
        gameId,
        releaseId: release.releaseId,
        targetVersion: release.applicationVersion,
        kind: "patch",
        patchResourceId: patch.resourceId,
        requiredResourceIds: required,
      });
      showToast(actionTexts.patchQueued, "success");
      navigate(pageLink("downloads"));
      return;
    }
    patchId = patch.resourceId;
    const installation = await invoke("apply_installed_update", {
      ...authorityOf(context.actor),
      gameId,
      patchResourceId: patch.resourceId,
    });
    if (installation) applyInstallationState({ gameId, installation });
  } catch (error) {
    if (patchId === undefined || errorCode(error) !== fullPackageRequired) throw new Error(messageOf(error, actionTexts.retryLater));
    try {
      await switchToInstaller(context, gameId, await releaseFor(context, gameId, request.release));
    } catch (switchError) {
      throw new Error(messageOf(switchError, actionTexts.retryLater));
    }
    showToast(actionTexts.patchRefused(messageOf(error)), "info");
    navigate(pageLink("downloads"));
  }
}

/**
 * Installs a downloaded package into the folder the install dialog stored for the game (the launcher
 * adds the game's own folder below it); the stored folder goes once an install succeeded.
 */
export async function installTask(actor: Actor, gameId: string, taskId: string): Promise<InstallationView | undefined> {
  const folder = readLocal(installDirectoryKey(gameId));
  const installation = await invoke("install_downloaded_package", {
    ...authorityOf(actor),
    gameId,
    taskId,
    ...(folder ? { targetInstallDirectory: folder } : {}),
  });
  removeLocal(installDirectoryKey(gameId));
  if (installation) applyInstallationState({ gameId, installation });
  return installation;
}

/**
 * Starts the installed application. The command answers only once the application has ended, so the
 * notice that it starts comes first, wherever the start was asked for.
 */
export async function launchGame(actor: Actor, gameId: string, gameName: string): Promise<void> {
  showToast(actionTexts.launching(gameName), "success");
  await invoke("launch_installed_game", {
    authorityBaseUrl: actor.authorityBaseUrl,
    accessToken: actor.accessToken,
    deviceId: actor.deviceId,
    userId: actor.userId,
    accountName: actor.accountName,
    displayName: actor.displayName,
    gameId,
    gameName,
  });
}

/** A new snapshot of the launcher to the resource state; its failure is ignored. */
export async function reloadSnapshot(actor: Actor): Promise<void> {
  try {
    const snapshot: LocalResourceSnapshot | undefined = await invoke("get_local_resource_snapshot", { userId: actor.userId });
    if (snapshot) loadSnapshot(snapshot);
  } catch {
    // The events keep the state current meanwhile.
  }
}

/** Takes one step of the continuation the driver decided on. */
export async function runContinuationStep(
  context: FlowContext,
  continuation: UpdateContinuation,
  step: ContinuationStep,
): Promise<void> {
  const { intentId, gameId } = continuation;
  if (step.kind === "stop") {
    dropContinuation(intentId);
    showToast(actionTexts.stopped(step.reason === "cancelled" ? actionTexts.stoppedCancelled : actionTexts.stoppedFailed), "error");
    return;
  }
  if (step.kind === "apply") {
    markApplying(intentId);
    showToast(actionTexts.applyingToast, "info");
    try {
      const installation = await invoke("apply_installed_update", {
        ...authorityOf(context.actor),
        gameId,
        patchResourceId: continuation.patchResourceId ?? "",
      });
      if (!isCurrentIntent(intentId)) return;
      if (installation) applyInstallationState({ gameId, installation });
      dropContinuation(intentId);
      showToast(actionTexts.updated, "success");
    } catch (error) {
      if (!isCurrentIntent(intentId)) return;
      if (errorCode(error) !== fullPackageRequired) {
        dropContinuation(intentId);
        showToast(actionTexts.updateFailed(messageOf(error, actionTexts.retryLater)), "error");
        return;
      }
      try {
        const release = await releaseFor(context, gameId);
        if (!isCurrentIntent(intentId)) return;
        await switchToInstaller(context, gameId, release);
        showToast(actionTexts.patchRefused(messageOf(error)), "info");
      } catch (switchError) {
        dropContinuation(intentId);
        showToast(actionTexts.switchFailed(messageOf(switchError, actionTexts.retryLater)), "error");
      }
    }
    return;
  }
  if (step.kind === "install") {
    markApplying(intentId);
    showToast(actionTexts.installingToast, "info");
    try {
      const folder = readLocal(installDirectoryKey(gameId));
      const installation = await invoke("install_downloaded_package", {
        ...authorityOf(context.actor),
        gameId,
        taskId: step.task.taskId,
        ...(folder ? { targetInstallDirectory: folder } : {}),
      });
      removeLocal(installDirectoryKey(gameId));
      if (!isCurrentIntent(intentId)) return;
      if (installation) applyInstallationState({ gameId, installation });
      dropContinuation(intentId);
      showToast(actionTexts.updated, "success");
    } catch (error) {
      if (!isCurrentIntent(intentId)) return;
      dropContinuation(intentId);
      showToast(actionTexts.autoInstallFailed(messageOf(error, actionTexts.retryLater)), "error");
    }
  }
}
