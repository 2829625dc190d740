// A page rendered as the workspace shows it: inside the resource state of the test session, loaded first.
import type { ReactNode } from "react";

import { clearContentCaches, createContentClient } from "../platform/contentClient";
import { createResourceState, type ResourceStateHandle } from "../resources/resourceStore";
import { ResourceStateContext } from "../resources/useResourceState";
import { render } from "./render";
import { freshPage, testSession } from "./reset";

/** Starts a fresh page with empty content caches; call after installing the bridge and the fetch stand-in. */
export async function renderWithResources(node: ReactNode): Promise<{ view: HTMLElement; handle: ResourceStateHandle }> {
  freshPage(testSession);
  clearContentCaches(testSession.user.id);
  const handle = createResourceState(testSession.user.id);
  await handle.load(createContentClient({ accessToken: testSession.accessToken, userId: testSession.user.id }));
  const view = await render(<ResourceStateContext.Provider value={handle}>{node}</ResourceStateContext.Provider>);
  return { view, handle };
}
