// The videos and manuals of an application: where they come from (the content description, else the
// release), which download task holds each, and the steps that bring one into the local cache and give
// the page an address to show it from.
import { invoke } from "../../bridge";
import type { DownloadTaskView } from "../../events";
import { authorityOf, type Actor } from "../../flows/actor";
import { contentAsRelease, type Content, type Release, type ReleaseResource } from "../../platform/checks";
import { applyReturnedTask, applyTaskDeleted } from "../../state/launcherState";

export type MaterialType = "video" | "manual";

export interface MaterialList {
  /** The release id, or the content id for content materials. */
  releaseId: string;
  scope: "content" | "release";
  /** Every resource of the list (posters included), by id. */
  resources: ReleaseResource[];
}

export function materialListOf(content: Content | null, release: Release | null): MaterialList | null {
  if (content) return { releaseId: content.contentId, scope: "content", resources: contentAsRelease(content).resources };
  if (release) return { releaseId: release.releaseId, scope: "release", resources: release.resources };
  return null;
}

export function materialsOf(list: MaterialList | null, type: MaterialType): ReleaseResource[] {
  return list?.resources.filter((resource) => resource.type === type) ?? [];
}

/** The task of a material: same game, the list's release (or content), the material's id and scope. */
export function taskOfMaterial(
  downloads: readonly DownloadTaskView[],
  gameId: string,
  list: MaterialList,
  resourceId: string,
): DownloadTaskView | undefined {
  return downloads.find(
    (task) =>
      task.gameId === gameId &&
      task.releaseId === list.releaseId &&
      task.resourceId === resourceId &&
      (list.scope === "content" ? task.scope === "content" : task.scope !== "content"),
  );
}

/**
 * Brings a material into the cache: a forced fetch deletes its task first and then goes on as if there was
 * none; a completed task answers its media token, one under way waits, a failed one is retried, a paused or
 * cancelled one resumed, and a missing one started. Null while the file is not there yet.
 */
export async function fetchMaterial(
  actor: Actor,
  gameId: string,
  list: MaterialList,
  material: ReleaseResource,
  task: DownloadTaskView | undefined,
  force: boolean,
): Promise<string | null> {
  let current = task;
  if (force && current) {
    await invoke("delete_downloaded_package", { userId: actor.userId, taskId: current.taskId });
    applyTaskDeleted({ taskId: current.taskId });
    current = undefined;
  }
  if (current?.state === "completed") return tokenOf(actor, gameId, list, material.resourceId);
  if (current?.state === "queued" || current?.state === "downloading") return null;
  let started: DownloadTaskView | undefined;
  if (current?.state === "failed") {
    started = await invoke("retry_download", { ...authorityOf(actor), taskId: current.taskId });
  } else if (current) {
    started = await invoke("resume_download", { ...authorityOf(actor), taskId: current.taskId });
  } else if (list.scope === "content") {
    started = await invoke("start_content_download", {
      ...authorityOf(actor),
      gameId,
      contentId: material.contentId ?? list.releaseId,
      assetId: material.resourceId,
    });
  } else {
    started = await invoke("start_download", { ...authorityOf(actor), gameId, releaseId: list.releaseId, resourceId: material.resourceId });
  }
  if (started) applyReturnedTask(started);
  return null;
}

/** The launcher refused the address of a cached file (it no longer matches its download). */
export class TokenError extends Error {}

/** The media token of a completed material; the launcher checks the cached file first. */
export async function tokenOf(actor: Actor, gameId: string, list: MaterialList, resourceId: string): Promise<string> {
  let token: unknown;
  try {
    token = await invoke("get_cached_resource_token", {
      userId: actor.userId,
      gameId,
      releaseId: list.releaseId,
      resourceId,
      scope: list.scope,
    });
  } catch (error) {
    throw new TokenError(String((error as { message?: unknown })?.message ?? error));
  }
  if (typeof token !== "string" || token === "") throw new TokenError("no token");
  return token;
}

/**
 * Whether a manual's media address answers, by a one-byte ranged request: a frame reports no failure when
 * its document cannot load, so a manual is shown in one only after this check.
 */
export async function addressAnswers(address: string): Promise<boolean> {
  try {
    const answer = await fetch(address, { headers: { Range: "bytes=0-0" }, cache: "no-store" });
    void answer.body?.cancel().catch(() => {});
    return answer.ok;
  } catch {
    return false;
  }
}

export type MaterialWord = "failed" | "busy" | "viewable" | "cached" | "downloading" | "paused" | "uncached";

/** The state word of a list entry, first rule that applies. */
export function materialWord(error: string, busy: boolean, task: DownloadTaskView | undefined, address: string | undefined): MaterialWord {
  if (error) return "failed";
  if (busy) return "busy";
  if (task?.state === "completed") return address ? "viewable" : "cached";
  if (task?.state === "queued" || task?.state === "downloading") return "downloading";
  if (task?.state === "paused") return "paused";
  if (task?.state === "failed" || task?.state === "cancelled") return "failed";
  return "uncached";
}
