import { afterEach, describe, expect, it } from "vitest";

import { storageKeys } from "../storage";
import { installFakeBridge, removeBridge } from "../testing/fakeBridge";
import { isValidSession, readStoredSession, resetSessionForTests, sessionStore, startSessionReporting } from "./session";

const now = Date.parse("2026-03-01T08:00:00Z");
const session = {
  accessToken: "a",
  refreshToken: "r",
  expiresAt: "2026-03-01T09:00:00Z",
  user: { id: "u1", accountName: "t001", displayName: "李老师" },
  tokenType: "Bearer",
};

afterEach(() => {
  window.sessionStorage.clear();
  removeBridge();
  resetSessionForTests();
});

describe("the valid-session rule of the start", () => {
  it.each([
    ["a whole session that expires later", session, true],
    ["an expired one", { ...session, expiresAt: "2026-03-01T07:59:59Z" }, false],
    ["an unparsable expiry", { ...session, expiresAt: "soon" }, false],
    ["no refresh token", { ...session, refreshToken: "" }, false],
    ["no access token", { ...session, accessToken: undefined }, false],
    ["no user", { ...session, user: null }, false],
    ["a user without an id", { ...session, user: { ...session.user, id: "" } }, false],
    ["a user without a display name", { ...session, user: { id: "u1", accountName: "t001" } }, false],
    ["not an object", "session", false],
  ])("%s: %s", (_, value, valid) => {
    expect(isValidSession(value, now)).toBe(valid);
    window.sessionStorage.setItem(storageKeys.runtimeSession, JSON.stringify(value));
    expect(readStoredSession(now)).toEqual(valid ? session : null);
  });

  it("counts an unreadable stored value as none", () => {
    window.sessionStorage.setItem(storageKeys.runtimeSession, "{");
    expect(readStoredSession(now)).toBeNull();
  });
});

describe("reporting the signed-in state", () => {
  it("tells the launcher at start and after every change, with the access token", () => {
    const fake = installFakeBridge({ set_runtime_auth_state: () => null });
    startSessionReporting();
    startSessionReporting();
    sessionStore.set({ ...session, accessToken: "a2" });
    sessionStore.set(null);
    expect(fake.calls).toEqual([
      ["set_runtime_auth_state", { authenticated: false, accessToken: null }],
      ["set_runtime_auth_state", { authenticated: true, accessToken: "a2" }],
      ["set_runtime_auth_state", { authenticated: false, accessToken: null }],
    ]);
  });
});
