// The session in Chromium: keep-alive refresh and probe with real proofs, a session the platform revoked,
// sign-out (also racing a refresh still on its way) and a sign-out without network. The page's clock is
// Playwright's, so the 15-second keep-alive runs on demand.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { demo, openPage, signIn, startEnvironment } from "./harness.mjs";

let env;
before(async () => {
  env = await startEnvironment();
});
after(async () => {
  await env?.stop();
});

const storedSession = (page) =>
  page.evaluate(() => JSON.parse(sessionStorage.getItem("orvalesk.runtime-session") ?? "null"));
const posts = async (path) => (await env.simulator.requests(path)).filter((r) => r.method === "POST");

async function signOut(page) {
  await page.locator(".sidebar__user-card").click();
  await page.locator(".user-menu__item--danger").click();
}

test("keep-alive refreshes near the end, probes otherwise, and a revoked session returns to the login form", async () => {
  const view = await openPage(env);
  const { page } = view;
  try {
    await page.clock.install();
    // A session that ends within the refresh window at the first check.
    await env.simulator.setSessionLifetime(70);
    await signIn(view, env.pagesAddress);
    await env.simulator.setSessionLifetime(900);
    const first = await storedSession(page);

    await env.simulator.clearRequests();
    await page.clock.fastForward(15_000);
    const [refresh] = await env.simulator.waitForRequests("/v1/auth/refresh");
    assert.equal(refresh.status, 200, refresh.refusal);
    const body = JSON.parse(refresh.body);
    assert.equal(body.refreshToken, first.refreshToken);
    assert.equal(typeof body.deviceTimestamp, "number");
    await page.waitForFunction(
      (old) => JSON.parse(sessionStorage.getItem("orvalesk.runtime-session")).refreshToken !== old,
      first.refreshToken,
    );
    const renewed = await storedSession(page);
    const auth = (await view.calls()).findLast((c) => c.name === "set_runtime_auth_state");
    assert.deepEqual(auth.args, { authenticated: true, accessToken: renewed.accessToken });

    // Far from its end, the check is a signed probe of the profile with its entity tag.
    await env.simulator.clearRequests();
    await page.clock.fastForward(15_000);
    const [probe] = await env.simulator.waitForRequests("/api/me");
    assert.equal(probe.refusal, "");
    assert.ok([200, 304].includes(probe.status), String(probe.status));
    assert.ok(Object.keys(probe.headers).some((name) => name.toLowerCase() === "if-none-match"));
    assert.equal((await posts("/v1/auth/refresh")).length, 0);

    await env.simulator.revoke(demo.account);
    await page.clock.fastForward(15_000);
    await page.locator(".login-form__alert", { hasText: "该账号已在其他平台登录，本次登录已退出。" }).waitFor();
    assert.equal(await storedSession(page), null);
    assert.equal((await posts("/v1/auth/logout")).length, 0);
    assert.deepEqual(await view.violations(), []);
  } finally {
    await view.close();
  }
});

test("sign-out ends the session at the platform with a verified proof, and the next user starts clean", async () => {
  const view = await openPage(env);
  const { page } = view;
  try {
    await signIn(view, env.pagesAddress);
    const session = await storedSession(page);
    await env.simulator.clearRequests();
    await signOut(page);
    await page.locator(".login-form").waitFor();
    const [logout] = await posts("/v1/auth/logout");
    assert.ok(logout.status >= 200 && logout.status < 300 && logout.refusal === "", logout.refusal);
    assert.equal(JSON.parse(logout.body).refreshToken, session.refreshToken);
    assert.equal(await storedSession(page), null);
    const calls = (await view.calls()).map((c) => c.name);
    assert.ok(calls.lastIndexOf("delete_refresh_token") > calls.lastIndexOf("transition_to_main"));
    assert.ok(calls.lastIndexOf("transition_to_login") > calls.lastIndexOf("delete_refresh_token"));

    await signIn(view, env.pagesAddress, { account: "student01", password: demo.password });
    await page.locator(".sidebar__user-name", { hasText: "王同学" }).waitFor({ state: "attached" });
    assert.deepEqual(await view.violations(), []);
  } finally {
    await view.close();
  }
});

test("a sign-out while a refresh is on its way uses the renewed tokens, and nothing brings the session back", async () => {
  const view = await openPage(env);
  const { page } = view;
  try {
    await page.clock.install();
    await env.simulator.setSessionLifetime(70);
    await signIn(view, env.pagesAddress);
    await env.simulator.clearRequests();
    await env.simulator.control("POST", "hold", {});
    try {
      await page.clock.fastForward(15_000);
      const deadline = Date.now() + 20000;
      while ((await posts("/v1/auth/refresh")).length === 0 && Date.now() < deadline) await page.waitForTimeout(50);
      await signOut(page);
    } finally {
      await env.simulator.control("POST", "release", {});
    }
    await page.locator(".login-form").waitFor();
    const [refresh] = await posts("/v1/auth/refresh");
    const [logout] = await env.simulator.waitForRequests("/v1/auth/logout");
    assert.ok(logout.status >= 200 && logout.status < 300 && logout.refusal === "", logout.refusal);
    // The refresh rotated the token before the sign-out sent it.
    assert.notEqual(JSON.parse(logout.body).refreshToken, JSON.parse(refresh.body).refreshToken);
    await page.clock.fastForward(45_000);
    assert.equal(await storedSession(page), null);
    assert.equal(await page.locator(".login-form").count(), 1);
    assert.equal((await posts("/v1/auth/refresh")).length, 1);
    assert.deepEqual(await view.violations(), []);
  } finally {
    await env.simulator.setSessionLifetime(900);
    await view.close();
  }
});

test("a sign-out the platform refuses keeps the user in the workspace with the reason", async () => {
  const view = await openPage(env);
  const { page } = view;
  try {
    await signIn(view, env.pagesAddress);
    await env.simulator.script({ method: "POST", path: "/v1/auth/logout", status: 503, body: "", contentType: "text/plain" });
    await signOut(page);
    await page.locator(".window-error", { hasText: "注销失败：认证服务暂时不可用，请稍后重试。" }).waitFor();
    assert.equal(await page.locator(".title-bar__title").textContent(), "工作台");
    assert.notEqual(await storedSession(page), null);
    assert.deepEqual(await view.violations(), []);
  } finally {
    await view.close();
  }
});
