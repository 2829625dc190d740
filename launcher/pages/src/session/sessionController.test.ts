import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { storageKeys } from "../storage";
import { resetSessionForTests, type Session, sessionStore } from "../state/session";
import { createStore } from "../state/store";
import { installFakeBridge, removeBridge } from "../testing/fakeBridge";
import { type FakeAnswer, json, stubFetch, text } from "../testing/fakeFetch";
import { authorityTexts, signInTexts } from "../texts";
import { createSessionController, type FrameState } from "./sessionController";

const base = "http://127.0.0.1:5080";
const bootstrapRecord = {
  schemaVersion: 1,
  environment: "test",
  serverTime: "2026-01-01T00:00:00Z",
  traceId: "t",
  capabilities: { krvLogin: true, catalog: true, store: true, announcements: true, fss: true, launcherManifest: true },
  api: { version: "v1", basePath: "/v1" },
  providers: [{ id: "krvlogin" }],
  content: { x: 1 },
};

function sessionExpiringIn(ms: number, serial = 1): Session {
  return {
    accessToken: `at-${serial}`,
    refreshToken: `rt-${serial}`,
    expiresAt: new Date(Date.now() + ms).toISOString(),
    user: { id: "u1", accountName: "teacher01", displayName: "李老师" },
  };
}

// Every bridge call and request in the order they happened.
let log: string[];
let answers: Record<string, () => FakeAnswer | Promise<FakeAnswer>>;
let bridge: ReturnType<typeof installFakeBridge>;
let commandFailures: Record<string, unknown>;

function frameStore(patch: Partial<FrameState> = {}) {
  return createStore<FrameState>({
    mode: sessionStore.get() ? "main" : "login",
    authStatus: "idle",
    startup: { state: "loading" },
    fullscreen: false,
    windowError: "",
    ...patch,
  });
}

const running: Array<() => void> = [];

function controller(frame = frameStore()) {
  const session = createSessionController(frame, { reducedMotion: () => true, authorityBaseUrl: base });
  const start = session.start;
  session.start = () => {
    const stop = start();
    running.push(stop);
    return stop;
  };
  return { frame, session };
}

beforeEach(() => {
  vi.useFakeTimers({ now: Date.parse("2026-03-01T08:00:00Z") });
  window.localStorage.clear();
  window.sessionStorage.clear();
  window.localStorage.setItem(storageKeys.installationId, "device-1");
  resetSessionForTests();
  log = [];
  commandFailures = {};
  answers = {
    "/v1/bootstrap": () => json(200, bootstrapRecord),
    "/v1/auth/exchange": () => json(200, sessionExpiringIn(3_600_000)),
    "/v1/auth/logout": () => text(204),
    "/v1/auth/refresh": () => json(200, sessionExpiringIn(3_600_000, 2)),
    "/api/me": () => json(200, { displayName: "李老师" }),
  };
  const command = (name: string) => (args: Record<string, unknown>) => {
    log.push(`${name}${args.payload ? ` ${String(args.payload).split("\n")[0]}` : ""}`);
    if (name in commandFailures) return Promise.reject(commandFailures[name]);
    if (name === "get_device_public_key") return "p256:key";
    if (name === "sign_device_proof") return "signature";
    return null;
  };
  bridge = installFakeBridge(
    Object.fromEntries(
      ["delete_refresh_token", "get_device_public_key", "sign_device_proof", "transition_to_main", "transition_to_login", "set_fullscreen"].map(
        (name) => [name, command(name)],
      ),
    ),
  );
  stubFetch((call) => {
    const path = call.url.slice(base.length);
    log.push(`${call.method} ${path}`);
    const answer = answers[path];
    return answer ? answer() : text(404);
  });
});

afterEach(() => {
  running.splice(0).forEach((stop) => stop());
  removeBridge();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

async function ready(frame = frameStore()) {
  const made = controller(frame);
  made.session.start();
  await vi.advanceTimersByTimeAsync(0);
  expect(made.frame.get().startup).toEqual({ state: "ready" });
  log.length = 0;
  return made;
}

function requests(): string[] {
  return log.filter((entry) => /^(GET|POST) /.test(entry));
}

describe("start", () => {
  it("deletes the refresh-token credential before the bootstrap request", async () => {
    const { session, frame } = controller();
    session.start();
    expect(frame.get().startup).toEqual({ state: "loading" });
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toEqual(["delete_refresh_token", "GET /v1/bootstrap"]);
    expect(frame.get().startup).toEqual({ state: "ready" });
  });

  it("keeps the form shut on a failed bootstrap until a new check succeeds", async () => {
    answers["/v1/bootstrap"] = () => json(200, { ...bootstrapRecord, capabilities: { ...bootstrapRecord.capabilities, catalog: false } });
    commandFailures.delete_refresh_token = "无法清除安全会话：denied";
    const { session, frame } = controller();
    session.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(frame.get()).toMatchObject({
      startup: { state: "error", message: authorityTexts.bootstrapCapability },
      windowError: authorityTexts.bootstrapCapability,
    });
    await session.signIn({ account: "teacher01", password: "pw", remember: false });
    expect(requests()).not.toContain("POST /v1/auth/exchange");

    answers["/v1/bootstrap"] = () => json(200, bootstrapRecord);
    await session.checkPlatform();
    expect(frame.get()).toMatchObject({ startup: { state: "ready" }, windowError: "" });
  });
});

describe("sign-in", () => {
  it.each([
    ["", "pw", signInTexts.accountRequired],
    ["   ", "pw", signInTexts.accountRequired],
    ["teacher-01", "pw", signInTexts.accountCharacters],
    ["老师", "pw", signInTexts.accountCharacters],
    ["teacher01", "", signInTexts.passwordRequired],
  ])("refuses %j / %j before any request", async (account, password, message) => {
    const { session } = await ready();
    await session.signIn({ account, password, remember: false });
    expect(session.fieldMessage.get()).toBe(message);
    expect(log).toEqual([]);
  });

  it("exchanges the trimmed account with the device's key, keeps the session and opens the workspace", async () => {
    const { session, frame } = await ready();
    let sent = "";
    answers["/v1/auth/exchange"] = () => json(200, sessionExpiringIn(3_600_000));
    vi.mocked(fetch).mockImplementationOnce(async (_url, init) => {
      sent = String(init?.body);
      log.push("POST /v1/auth/exchange");
      return json(200, sessionExpiringIn(3_600_000));
    });
    await session.signIn({ account: " teacher01 ", password: " pw ", remember: true });
    expect(JSON.parse(sent)).toEqual({ provider: "krvlogin", username: "teacher01", password: " pw ", deviceId: "device-1", devicePublicKey: "p256:key" });
    expect(log).toEqual(["get_device_public_key", "POST /v1/auth/exchange", "transition_to_main"]);
    expect(bridge.calls.find(([name]) => name === "transition_to_main")?.[1]).toEqual({ reducedMotion: true });
    expect(frame.get()).toMatchObject({ mode: "main", authStatus: "idle", windowError: "" });
    expect(sessionStore.get()?.accessToken).toBe("at-1");
    expect(JSON.parse(window.sessionStorage.getItem(storageKeys.runtimeSession)!).accessToken).toBe("at-1");
    expect(window.localStorage.getItem(storageKeys.rememberedAccount)).toBe("teacher01");
  });

  it("signs a session out at the platform when the workspace cannot open after the exchange", async () => {
    window.localStorage.setItem(storageKeys.rememberedAccount, "someone");
    commandFailures.transition_to_main = "窗口动画失败";
    const { session, frame } = await ready();
    await session.signIn({ account: "teacher01", password: "pw", remember: false });
    expect(log).toEqual([
      "get_device_public_key",
      "POST /v1/auth/exchange",
      "transition_to_main",
      "sign_device_proof logout",
      "POST /v1/auth/logout",
      "delete_refresh_token",
    ]);
    expect(frame.get()).toMatchObject({ mode: "login", authStatus: "idle", windowError: signInTexts.workspaceFailed });
    expect(sessionStore.get()).toBeNull();
    expect(window.sessionStorage.getItem(storageKeys.runtimeSession)).toBeNull();
    expect(window.localStorage.getItem(storageKeys.rememberedAccount)).toBeNull();
  });

  it.each([
    ["401 without a body", () => text(401), authorityTexts.status401],
    ["no answer", (): FakeAnswer => "network", authorityTexts.network],
    ["a session that is not one", () => json(200, { accessToken: "x" }), authorityTexts.invalidSession],
  ])("shows the exchange's failure: %s", async (_, answer, message) => {
    answers["/v1/auth/exchange"] = answer;
    const { session, frame } = await ready();
    await session.signIn({ account: "teacher01", password: "pw", remember: false });
    expect(frame.get()).toMatchObject({ mode: "login", authStatus: "idle", windowError: message });
    expect(requests()).toEqual(["POST /v1/auth/exchange"]);
    expect(log).not.toContain("delete_refresh_token");
  });

  it("sends an empty public key when the launcher cannot give one", async () => {
    commandFailures.get_device_public_key = "无法读取设备公钥。";
    let sent = "";
    answers["/v1/auth/exchange"] = () => json(200, sessionExpiringIn(3_600_000));
    const { session } = await ready();
    vi.mocked(fetch).mockImplementationOnce(async (_url, init) => {
      sent = String(init?.body);
      return json(401, {});
    });
    await session.signIn({ account: "teacher01", password: "pw", remember: false });
    expect(JSON.parse(sent).devicePublicKey).toBe("");
  });
});

describe("keep-alive", () => {
  async function signedIn(expiresInMs: number) {
    const current = sessionExpiringIn(expiresInMs);
    sessionStore.set(current);
    return ready(frameStore({ mode: "main" }));
  }

  it("refreshes a session that ends within a minute, with a proof of the refresh token", async () => {
    await signedIn(50_000);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(log).toEqual(["sign_device_proof refresh", "POST /v1/auth/refresh"]);
    expect(bridge.calls.find(([name]) => name === "sign_device_proof")?.[1]).toEqual({
      payload: `refresh\ndevice-1\nrt-1\n${Math.floor(Date.now() / 1000)}`,
    });
    expect(sessionStore.get()?.accessToken).toBe("at-2");
    expect(JSON.parse(window.sessionStorage.getItem(storageKeys.runtimeSession)!).refreshToken).toBe("rt-2");
  });

  it("probes the profile of a session with time left", async () => {
    await signedIn(600_000);
    await vi.advanceTimersByTimeAsync(14_999);
    expect(requests()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests()).toEqual(["GET /api/me"]);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(requests()).toEqual(["GET /api/me", "GET /api/me"]);
  });

  it("keeps the session through refreshes that get no answer, and ends it on a refusal", async () => {
    answers["/v1/auth/refresh"] = () => "network";
    const { frame } = await signedIn(50_000);
    for (let i = 0; i < 3; i += 1) {
      await vi.advanceTimersByTimeAsync(15_000);
      expect(frame.get().windowError).toBe(signInTexts.refreshRetrying);
      expect(sessionStore.get()?.accessToken).toBe("at-1");
    }
    answers["/v1/auth/refresh"] = () => json(401, { detail: "刷新令牌无效", code: "REFRESH_TOKEN_INVALID" });
    await vi.advanceTimersByTimeAsync(15_000);
    expect(sessionStore.get()).toBeNull();
    expect(frame.get()).toMatchObject({ mode: "login", windowError: signInTexts.refreshFailed });
    expect(requests()).not.toContain("POST /v1/auth/logout");
    expect(log.slice(-2)).toEqual(["delete_refresh_token", "transition_to_login"]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(requests().filter((r) => r.includes("refresh"))).toHaveLength(4);
  });

  it("keeps a refresh answered after the full-screen flag changed, and refreshes next with its token", async () => {
    let answerRefresh!: (answer: Response) => void;
    answers["/v1/auth/refresh"] = () => new Promise<Response>((resolve) => (answerRefresh = resolve));
    const { frame } = await signedIn(50_000);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(requests()).toEqual(["POST /v1/auth/refresh"]);
    frame.set((state) => ({ ...state, fullscreen: true }));
    answerRefresh(json(200, sessionExpiringIn(50_000, 2)));
    await vi.advanceTimersByTimeAsync(0);
    expect(sessionStore.get()?.refreshToken).toBe("rt-2");
    expect(JSON.parse(window.sessionStorage.getItem(storageKeys.runtimeSession)!).refreshToken).toBe("rt-2");
    answers["/v1/auth/refresh"] = () => json(200, sessionExpiringIn(3_600_000, 3));
    await vi.advanceTimersByTimeAsync(15_000);
    expect(bridge.calls.filter(([name]) => name === "sign_device_proof").map(([, args]) => String(args.payload).split("\n")[2])).toEqual([
      "rt-1",
      "rt-2",
    ]);
    expect(sessionStore.get()?.accessToken).toBe("at-3");
  });

  it("takes the retry notice away once a later refresh succeeds", async () => {
    answers["/v1/auth/refresh"] = () => "network";
    const { frame } = await signedIn(50_000);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(frame.get().windowError).toBe(signInTexts.refreshRetrying);
    answers["/v1/auth/refresh"] = () => json(200, sessionExpiringIn(3_600_000, 2));
    await vi.advanceTimersByTimeAsync(15_000);
    expect(sessionStore.get()?.accessToken).toBe("at-2");
    expect(frame.get().windowError).toBe("");
  });

  it.each([
    ["SESSION_INVALID with a detail ends the session", json(401, { detail: "已在别处登录", code: "SESSION_INVALID" }), true],
    ["SESSION_INVALID without a detail does not", json(401, { code: "SESSION_INVALID" }), false],
    ["an expired token does not", json(401, { detail: "过期", code: "TOKEN_EXPIRED" }), false],
    ["no answer does not", "network" as const, false],
  ])("a probe answered with %s", async (_, answer, ends) => {
    answers["/api/me"] = () => (answer instanceof Response ? answer.clone() : answer);
    const { frame } = await signedIn(600_000);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(sessionStore.get() === null).toBe(ends);
    if (ends) {
      expect(frame.get()).toMatchObject({ mode: "login", windowError: signInTexts.sessionTakenOver });
      expect(requests()).not.toContain("POST /v1/auth/logout");
    }
  });

  it("leaves full screen when it ends the session", async () => {
    answers["/api/me"] = () => json(401, { detail: "已在别处登录", code: "SESSION_INVALID" });
    await signedIn(600_000);
    bridge.windowState.fullscreen = true;
    await vi.advanceTimersByTimeAsync(15_000);
    expect(bridge.calls.find(([name]) => name === "set_fullscreen")?.[1]).toEqual({ fullscreen: false });
  });

  it("ends the session when the refresh proof cannot be made", async () => {
    commandFailures.sign_device_proof = "无法生成设备签名。";
    const { frame } = await signedIn(50_000);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(frame.get().windowError).toBe(signInTexts.refreshFailed);
    expect(requests()).toEqual([]);
  });
});

describe("sign-out", () => {
  it("ends the session at the platform and returns to the login form", async () => {
    sessionStore.set(sessionExpiringIn(600_000));
    const { session, frame } = await ready(frameStore({ mode: "main" }));
    await session.signOut();
    expect(log).toEqual(["sign_device_proof logout", "POST /v1/auth/logout", "delete_refresh_token", "transition_to_login"]);
    expect(sessionStore.get()).toBeNull();
    expect(frame.get()).toMatchObject({ mode: "login", authStatus: "idle" });
  });

  it("keeps the user signed in when the platform cannot be reached", async () => {
    answers["/v1/auth/logout"] = () => "network";
    sessionStore.set(sessionExpiringIn(600_000));
    const { session, frame } = await ready(frameStore({ mode: "main" }));
    await session.signOut();
    expect(frame.get()).toMatchObject({ mode: "main", authStatus: "idle", windowError: signInTexts.signOutFailedPrefix + authorityTexts.network });
    expect(sessionStore.get()?.accessToken).toBe("at-1");
    // The keep-alive goes on.
    await vi.advanceTimersByTimeAsync(15_000);
    expect(requests()).toContain("GET /api/me");
  });

  it("waits for a refresh already sent, signs out with its tokens, and nothing brings the session back", async () => {
    let answerRefresh!: (answer: Response) => void;
    answers["/v1/auth/refresh"] = () => new Promise<Response>((resolve) => (answerRefresh = resolve));
    let logoutBody = "";
    let logoutBearer = "";
    sessionStore.set(sessionExpiringIn(50_000));
    const { session, frame } = await ready(frameStore({ mode: "main" }));
    await vi.advanceTimersByTimeAsync(15_000);
    expect(requests()).toEqual(["POST /v1/auth/refresh"]);
    vi.mocked(fetch).mockImplementationOnce(async (_url, init) => {
      logoutBody = String(init?.body);
      logoutBearer = new Headers(init?.headers).get("authorization") ?? "";
      return text(204);
    });
    const signingOut = session.signOut();
    await vi.advanceTimersByTimeAsync(0);
    expect(frame.get().authStatus).toBe("logging-out");
    answerRefresh(json(200, sessionExpiringIn(3_600_000, 2)));
    await signingOut;
    expect(JSON.parse(logoutBody).refreshToken).toBe("rt-2");
    expect(logoutBearer).toBe("Bearer at-2");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sessionStore.get()).toBeNull();
    expect(window.sessionStorage.getItem(storageKeys.runtimeSession)).toBeNull();
    expect(requests().filter((r) => r.includes("refresh"))).toHaveLength(1);
  });

  it("reports a window that cannot return to the login size and stays signed in", async () => {
    commandFailures.transition_to_login = "窗口动画失败";
    sessionStore.set(sessionExpiringIn(600_000));
    const { session, frame } = await ready(frameStore({ mode: "main" }));
    await session.signOut();
    expect(frame.get()).toMatchObject({ mode: "main", windowError: signInTexts.signOutWindowFailed });
    expect(sessionStore.get()).not.toBeNull();
  });
});
