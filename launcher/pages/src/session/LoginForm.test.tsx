import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { storageKeys } from "../storage";
import { resetSessionForTests } from "../state/session";
import { createStore, useStore } from "../state/store";
import { cleanup, render } from "../testing/render";
import { json, stubFetch, text } from "../testing/fakeFetch";
import { authorityTexts, loginFormTexts } from "../texts";
import { LoginForm } from "./LoginForm";
import { createSessionController, type FrameState } from "./sessionController";

function frameStore(patch: Partial<FrameState> = {}) {
  return createStore<FrameState>({
    mode: "login",
    authStatus: "idle",
    startup: { state: "ready" },
    fullscreen: false,
    windowError: "",
    ...patch,
  });
}

function Harness({ store, controller }: { store: ReturnType<typeof frameStore>; controller: ReturnType<typeof createSessionController> }) {
  const frame = useStore(store);
  return <LoginForm controller={controller} frame={frame} />;
}

async function show(store = frameStore()) {
  const controller = createSessionController(store, { reducedMotion: () => true, authorityBaseUrl: "http://127.0.0.1:5080" });
  const view = await render(<Harness store={store} controller={controller} />);
  return { view, controller, store };
}

function input(view: HTMLElement, name: string): HTMLInputElement {
  return view.querySelector(`input[name=${name}]`)!;
}

async function type(element: HTMLInputElement, value: string): Promise<void> {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(element, value);
    element.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function submitButton(view: HTMLElement): HTMLButtonElement {
  return view.querySelector("button[type=submit]")!;
}

beforeEach(() => {
  window.localStorage.clear();
  window.sessionStorage.clear();
  resetSessionForTests();
});

afterEach(async () => {
  await cleanup();
  vi.unstubAllGlobals();
});

describe("login form", () => {
  it("keeps whitespace and control characters out of the account and starts from the remembered one", async () => {
    window.localStorage.setItem(storageKeys.rememberedAccount, "teacher01");
    const { view } = await show();
    expect(input(view, "account").value).toBe("teacher01");
    expect(view.querySelector<HTMLInputElement>("input[type=checkbox]")!.checked).toBe(true);
    await type(input(view, "account"), "ab c\td\u0001e");
    expect(input(view, "account").value).toBe("abcde");
  });

  it.each([
    [{ startup: { state: "loading" } }, loginFormTexts.checking, true],
    [{ startup: { state: "error", message: "x" } }, loginFormTexts.submit, true],
    [{ authStatus: "submitting" }, loginFormTexts.submitting, true],
    [{ authStatus: "transitioning" }, loginFormTexts.transitioning, true],
    [{}, loginFormTexts.submit, false],
  ] as Array<[Partial<FrameState>, string, boolean]>)("%j shows %s", async (patch, label, disabled) => {
    const { view } = await show(frameStore(patch));
    expect(submitButton(view).textContent).toBe(label);
    expect(submitButton(view).disabled).toBe(disabled);
    expect(input(view, "password").disabled).toBe(disabled);
  });

  it("offers a new check after a failed bootstrap", async () => {
    const { calls } = stubFetch(() => text(503));
    const { view } = await show(frameStore({ startup: { state: "error", message: authorityTexts.bootstrapStatus } }));
    expect(view.querySelector(".login-form__footer")!.textContent).toContain(loginFormTexts.serviceFailed);
    const retry = [...view.querySelectorAll("button")].find((b) => b.textContent === loginFormTexts.retry)!;
    await act(async () => retry.click());
    expect(calls.map((c) => c.url)).toEqual(["http://127.0.0.1:5080/v1/bootstrap"]);
  });

  it("keeps the password when the form's own check refuses the account, and sends nothing", async () => {
    const { calls } = stubFetch(() => json(200, {}));
    const { view } = await show();
    await type(input(view, "account"), "zhang-san");
    await type(input(view, "password"), "secret");
    await act(async () => submitButton(view).click());
    expect(view.querySelector(".login-form__field-message")!.textContent).toBe("账号只能包含字母和数字。");
    expect(input(view, "password").value).toBe("secret");
    expect(calls).toEqual([]);
  });

  it("shows a refused sign-in as text, clears the password and focuses it", async () => {
    stubFetch(() => json(401, { detail: "<b>账号已停用</b>" }));
    const { view } = await show();
    await type(input(view, "account"), "teacher01");
    await type(input(view, "password"), "secret");
    await act(async () => submitButton(view).click());
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    const alert = view.querySelector(".login-form__alert")!;
    expect(alert.textContent).toBe("<b>账号已停用</b>");
    expect(alert.querySelector("b")).toBeNull();
    expect(input(view, "password").value).toBe("");
    expect(view.querySelector(".login-form--shake")).not.toBeNull();
    expect(document.activeElement).toBe(input(view, "password"));
  });
});
