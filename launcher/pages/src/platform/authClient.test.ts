import { afterEach, describe, expect, it, vi } from "vitest";

import { json, stubFetch, stubFetchSequence, text } from "../testing/fakeFetch";
import { authorityTexts } from "../texts";
import { AuthorityError, resolveAuthorityBaseUrl } from "./authority";
import { createAuthClient } from "./authClient";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const base = "http://127.0.0.1:5080";
const future = new Date(Date.now() + 3_600_000).toISOString();
const session = {
  accessToken: "at",
  refreshToken: "rt",
  expiresAt: future,
  user: { id: "u1", accountName: "teacher01", displayName: "李老师" },
};
const bootstrapRecord = {
  schemaVersion: 1,
  environment: "test",
  serverTime: "2026-01-01T00:00:00Z",
  traceId: "t",
  capabilities: { krvLogin: true, catalog: true, store: true, announcements: false, fss: true, launcherManifest: true },
  api: { version: "v1", basePath: "/v1" },
  providers: [{ id: "krvlogin" }],
  content: { assetOrigin: "x" },
};

async function failure(promise: Promise<unknown>): Promise<AuthorityError> {
  const error = await promise.then(
    () => undefined,
    (reason: unknown) => reason,
  );
  expect(error).toBeInstanceOf(AuthorityError);
  return error as AuthorityError;
}

describe("authority address", () => {
  it.each([
    ["", "AUTHORITY_NOT_CONFIGURED"],
    ["not a url", "AUTHORITY_URL_INVALID"],
    ["http://platform.example", "AUTHORITY_URL_INSECURE"],
    ["ftp://127.0.0.1", "AUTHORITY_URL_INSECURE"],
  ])("refuses %j with %s", (value, code) => {
    expect(() => resolveAuthorityBaseUrl(value)).toThrow(expect.objectContaining({ code }));
  });

  it.each([
    ["https://Platform.Example/api/", "https://platform.example/api"],
    ["http://127.0.0.1:5080", "http://127.0.0.1:5080"],
    ["http://localhost:9/", "http://localhost:9"],
  ])("normalises %s", (value, expected) => {
    expect(resolveAuthorityBaseUrl(value)).toBe(expected);
  });
});

describe("bootstrap", () => {
  it("asks for JSON without the web view's cache and accepts a complete record", async () => {
    const { calls } = stubFetch(() => json(200, bootstrapRecord));
    await expect(createAuthClient(base).bootstrap()).resolves.toMatchObject({ schemaVersion: 1 });
    expect(calls[0]).toMatchObject({ url: `${base}/v1/bootstrap`, method: "GET", cache: "no-store" });
    expect(calls[0]!.headers.accept).toBe("application/json");
  });

  it.each([
    ["no answer", "network" as const, authorityTexts.bootstrapNetwork, "BOOTSTRAP_NETWORK_ERROR", true],
    ["503 with a detail", json(503, { detail: "维护中", code: "MAINTENANCE" }), "维护中", "MAINTENANCE", true],
    ["502 without a body", text(502), authorityTexts.bootstrapStatus, "HTTP_502", true],
    ["not JSON", text(200, "<html>"), authorityTexts.bootstrapInvalid, "BOOTSTRAP_INVALID", false],
    ["a wrong api version", json(200, { ...bootstrapRecord, api: { version: "v2", basePath: "/v1" } }), authorityTexts.bootstrapInvalid, "BOOTSTRAP_INVALID", false],
    ["an empty provider list", json(200, { ...bootstrapRecord, providers: [] }), authorityTexts.bootstrapInvalid, "BOOTSTRAP_INVALID", false],
    ["a capability that is no boolean", json(200, { ...bootstrapRecord, capabilities: { ...bootstrapRecord.capabilities, fss: "yes" } }), authorityTexts.bootstrapInvalid, "BOOTSTRAP_INVALID", false],
    ["catalog switched off", json(200, { ...bootstrapRecord, capabilities: { ...bootstrapRecord.capabilities, catalog: false } }), authorityTexts.bootstrapCapability, "BOOTSTRAP_CAPABILITY_UNAVAILABLE", false],
  ])("%s", async (_, answer, message, code, retryable) => {
    stubFetchSequence(answer);
    const error = await failure(createAuthClient(base).bootstrap());
    expect({ message: error.message, code: error.code, retryable: error.retryable }).toEqual({ message, code, retryable });
  });

  it("gives up after 30 s without an answer", async () => {
    vi.useFakeTimers();
    stubFetch(() => "hang");
    const pending = failure(createAuthClient(base).bootstrap());
    await vi.advanceTimersByTimeAsync(30_000);
    expect((await pending).code).toBe("BOOTSTRAP_NETWORK_ERROR");
  });
});

describe("sign-in POSTs", () => {
  const request = { username: "teacher01", password: "pw", deviceId: "d", devicePublicKey: "p256:k" };

  it("sends the exchange body in order as JSON and returns the session", async () => {
    const { calls } = stubFetch(() => json(200, session));
    await expect(createAuthClient(base).exchangeKrvLogin(request)).resolves.toEqual(session);
    expect(calls[0]!.url).toBe(`${base}/v1/auth/exchange`);
    expect(calls[0]!.headers["content-type"]).toBe("application/json");
    expect(calls[0]!.headers.authorization).toBeUndefined();
    expect(calls[0]!.body).toBe(
      JSON.stringify({ provider: "krvlogin", username: "teacher01", password: "pw", deviceId: "d", devicePublicKey: "p256:k" }),
    );
  });

  it.each([
    ["no answer", "network" as const, authorityTexts.network, "NETWORK_ERROR", true],
    ["401 without a body", text(401), authorityTexts.status401, "HTTP_401", false],
    ["401 with an HTML body", text(401, "<h1>no</h1>", "text/html"), authorityTexts.status401, "HTTP_401", false],
    ["403", json(403, {}), authorityTexts.status403, "HTTP_403", false],
    ["409 with a detail", json(409, { detail: "请确认绑定新设备。", code: "DEVICE_BINDING" }), "请确认绑定新设备。", "DEVICE_BINDING", false],
    ["400 with a title and retryable", json(400, { title: "稍后再试", retryable: true }), "稍后再试", "HTTP_400", true],
    ["429", text(429), authorityTexts.statusOther, "HTTP_429", false],
    ["500 saying it is not retryable", json(500, { retryable: false }), authorityTexts.status5xx, "HTTP_500", false],
    ["503", text(503), authorityTexts.status5xx, "HTTP_503", true],
    ["200 that is no JSON", text(200, "ok"), authorityTexts.invalidSession, "INVALID_SESSION_RESPONSE", false],
    ["200 with an expired session", json(200, { ...session, expiresAt: "2000-01-01T00:00:00Z" }), authorityTexts.invalidSession, "INVALID_SESSION_RESPONSE", false],
  ])("%s", async (_, answer, message, code, retryable) => {
    stubFetchSequence(answer);
    const error = await failure(createAuthClient(base).exchangeKrvLogin(request));
    expect({ message: error.message, code: error.code, retryable: error.retryable }).toEqual({ message, code, retryable });
  });

  it("refresh sends the proof in the body and logout adds the bearer token", async () => {
    const { calls } = stubFetchSequence(json(200, session), text(204));
    const client = createAuthClient(base);
    await client.refresh("rt", "d", { deviceTimestamp: 1700000000, deviceSignature: "sig" });
    await client.logout(session, "d", { deviceTimestamp: 1700000001, deviceSignature: "sig2" });
    expect(calls[0]!.body).toBe(JSON.stringify({ refreshToken: "rt", deviceId: "d", deviceTimestamp: 1700000000, deviceSignature: "sig" }));
    expect(calls[0]!.headers.authorization).toBeUndefined();
    expect(calls[1]!.url).toBe(`${base}/v1/auth/logout`);
    expect(calls[1]!.headers.authorization).toBe("Bearer at");
    expect(calls.every((call) => call.cache === "no-store")).toBe(true);
  });
});
