// Drives the workspace's update continuation: whenever it or the downloads change, inside the launcher,
// the next step is decided and taken. A change of the signed-in user drops it.
import { useEffect, useRef } from "react";

import { insideLauncher } from "../bridge";
import { useResources } from "../resources/useResourceState";
import { useStore } from "../state/store";
import { useActor, useContentClient } from "./actor";
import { runContinuationStep } from "./actions";
import { continuationStore, dropContinuation, nextContinuationStep } from "./continuation";

export function ContinuationDriver() {
  const actor = useActor();
  const client = useContentClient();
  const continuation = useStore(continuationStore);
  const downloads = useResources()?.local.downloads;
  const userId = actor?.userId ?? null;
  const lastUser = useRef(userId);

  useEffect(() => {
    if (lastUser.current !== userId) dropContinuation();
    lastUser.current = userId;
  }, [userId]);
  useEffect(() => () => dropContinuation(), []);

  useEffect(() => {
    if (!actor || !continuation || !downloads || !insideLauncher()) return;
    const step = nextContinuationStep(continuation, downloads);
    if (step.kind === "none" || step.kind === "wait") return;
    void runContinuationStep({ actor, client }, continuation, step);
  }, [actor, client, continuation, downloads]);

  return null;
}
