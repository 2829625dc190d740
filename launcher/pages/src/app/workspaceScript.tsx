// The workspace (its frame and every page behind it) is a script of its own: at start the web view
// evaluates only what the sign-in view needs and paints it, and the workspace is fetched once that view
// is usable, long before anyone can have signed in.
import { useEffect } from "react";

import { createStore, useStore } from "../state/store";
import type { WorkspaceFrameProps } from "./WorkspaceFrame";

type WorkspaceModule = typeof import("./WorkspaceFrame");

const loaded = createStore<WorkspaceModule | null>(null);
let loading = false;

/** Fetches and evaluates the workspace's script once; a failed attempt is logged and may be tried again. */
export function loadWorkspace(): void {
  if (loading) return;
  loading = true;
  void import("./WorkspaceFrame").then(
    (module) => loaded.set(module),
    (error: unknown) => {
      loading = false;
      console.error("the workspace could not be loaded", error);
    },
  );
}

/** The workspace frame, shown as soon as its script is there (at once when it was loaded ahead). */
export function Workspace(props: WorkspaceFrameProps) {
  const module = useStore(loaded);
  useEffect(() => {
    if (!module) loadWorkspace();
  }, [module]);
  return module ? <module.WorkspaceFrame {...props} /> : null;
}
