import { act } from "react";
import { afterEach, expect, it, vi } from "vitest";

import { sessionController } from "../session/appSession";
import { appStore } from "../state/app";
import { installFakeBridge, removeBridge } from "../testing/fakeBridge";
import { json, stubFetch } from "../testing/fakeFetch";
import { cleanup, render, settle, settleUntil } from "../testing/render";
import { freshPage } from "../testing/reset";
import { App } from "./App";

// Counts the evaluations of the workspace's script (this file's modules start unloaded).
const workspace = vi.hoisted(() => ({ loads: 0 }));
vi.mock("./WorkspaceFrame", async (original) => {
  workspace.loads += 1;
  return original();
});

afterEach(async () => {
  await cleanup();
  removeBridge();
  vi.unstubAllGlobals();
});

it("leaves the workspace's script out of the sign-in view until that view is usable, then fetches it once", async () => {
  installFakeBridge({ transition_to_login: () => null, delete_refresh_token: () => null });
  freshPage();
  let answer: (response: Response) => void = () => {};
  stubFetch((call) => (call.url.endsWith("/v1/bootstrap") ? new Promise<Response>((resolve) => (answer = resolve)) : "network"));

  const view = await render(<App />);
  let checked: Promise<unknown> = Promise.resolve();
  await act(async () => {
    checked = sessionController.checkPlatform();
  });
  for (let frame = 0; frame < 5; frame++) await settle();
  expect(view.querySelector(".login-form")).not.toBeNull();
  expect(appStore.get().startup.state).toBe("loading");
  expect(workspace.loads).toBe(0);

  await act(async () => {
    answer(json(200, { schemaVersion: 1, capabilities: { krvLogin: true }, api: { version: "v1", basePath: "/v1" } }));
    await checked;
  });
  expect(appStore.get().startup.state).not.toBe("loading");
  await settleUntil(() => workspace.loads > 0);
  for (let frame = 0; frame < 5; frame++) await settle();
  expect(workspace.loads).toBe(1);
});
