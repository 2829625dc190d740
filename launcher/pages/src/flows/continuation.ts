// The update continuation: at most one per workspace. While its files download it waits; once all are in
// it applies the patch or installs the full package without further clicks. Every outcome is taken only
// while its intent is still the current one.
import type { DownloadTaskView } from "../events";
import { createStore } from "../state/store";
import { releaseTask } from "./releasePlan";

export interface UpdateContinuation {
  gameId: string;
  releaseId: string;
  targetVersion: string;
  kind: "installer" | "patch";
  patchResourceId?: string;
  requiredResourceIds: string[];
  intentId: string;
  phase: "downloading" | "applying";
}

export type ContinuationRequest = Omit<UpdateContinuation, "intentId" | "phase">;

export const continuationStore = createStore<UpdateContinuation | null>(null);

let registrations = 0;
// Required tasks seen by the current intent: one that disappears afterwards was deleted.
let seen = new Set<string>();

/** Registers a continuation in place of any earlier one, with a new intent in phase "downloading". */
export function registerUpdateContinuation(request: ContinuationRequest, now = Date.now()): UpdateContinuation {
  registrations += 1;
  const continuation: UpdateContinuation = {
    ...request,
    requiredResourceIds: [...request.requiredResourceIds],
    intentId: `${request.gameId}-${now}-${registrations}`,
    phase: "downloading",
  };
  seen = new Set();
  continuationStore.set(continuation);
  return continuation;
}

export function isCurrentIntent(intentId: string): boolean {
  return continuationStore.get()?.intentId === intentId;
}

/** Drops the continuation when `intentId` is still the current one (every one without an id). */
export function dropContinuation(intentId?: string): void {
  if (intentId === undefined || isCurrentIntent(intentId)) continuationStore.set(null);
}

/** Moves the current intent to phase "applying". */
export function markApplying(intentId: string): void {
  const current = continuationStore.get();
  if (current?.intentId === intentId) continuationStore.set({ ...current, phase: "applying" });
}

export type ContinuationStep =
  | { kind: "none" }
  | { kind: "wait" }
  | { kind: "stop"; reason: "cancelled" | "failed" }
  | { kind: "apply" }
  | { kind: "install"; task: DownloadTaskView };

/**
 * The next step of `continuation` over the resource state's downloads. A required task that was seen and
 * is gone again was deleted on the downloads page: the continuation stops as cancelled, since nothing
 * would ever complete it.
 */
export function nextContinuationStep(
  continuation: UpdateContinuation | null,
  downloads: readonly DownloadTaskView[],
): ContinuationStep {
  if (!continuation || continuation.phase === "applying") return { kind: "none" };
  const tasks = continuation.requiredResourceIds.map((id) =>
    releaseTask(downloads, continuation.gameId, continuation.releaseId, id),
  );
  const key = (id: string) => `${continuation.intentId}\0${id}`;
  continuation.requiredResourceIds.forEach((id, index) => {
    if (tasks[index]) seen.add(key(id));
  });
  for (const [index, task] of tasks.entries()) {
    if (task?.state === "failed") return { kind: "stop", reason: "failed" };
    if (task?.state === "cancelled") return { kind: "stop", reason: "cancelled" };
    if (!task && seen.has(key(continuation.requiredResourceIds[index]!))) return { kind: "stop", reason: "cancelled" };
  }
  if (tasks.some((task) => task?.state !== "completed")) return { kind: "wait" };
  return continuation.kind === "patch" ? { kind: "apply" } : { kind: "install", task: tasks[0]! };
}

/** For tests. */
export function resetContinuationForTests(): void {
  continuationStore.set(null);
  seen = new Set();
}
