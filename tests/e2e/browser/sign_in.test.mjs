// Sign-in in Chromium: the built pages under the launcher's policy, the simulator as the platform.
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

test("sign-in with a real device key reaches the workspace, and every signed request passes", async () => {
  const view = await openPage(env);
  const { page } = view;
  try {
    await env.simulator.clearRequests();
    await page.goto(`${env.pagesAddress}/index.html`);
    const submit = page.locator(".login-form button[type=submit]");
    await page.waitForFunction(() => !document.querySelector(".login-form button[type=submit]")?.disabled);
    // Blanks typed into the account never reach it.
    await page.locator(".login-form input[name=account]").pressSequentially(" teach er01 ");
    assert.equal(await page.locator(".login-form input[name=account]").inputValue(), demo.account);
    await page.locator(".login-form input[name=password]").fill(demo.password);
    await submit.click();
    await page.locator(".title-bar__title", { hasText: "工作台" }).waitFor();
    // The user card shows the profile the platform keeps: the name and the department.
    await page.locator(".sidebar__user-detail", { hasText: "物理与电子工程学院" }).waitFor({ state: "attached" });
    assert.equal(await page.locator(".sidebar__user-name").textContent(), demo.displayName);

    const exchange = (await env.simulator.requests("/v1/auth/exchange")).filter((r) => r.method === "POST");
    assert.equal(exchange.length, 1);
    assert.equal(exchange[0].status, 200);
    const body = JSON.parse(exchange[0].body);
    assert.deepEqual(Object.keys(body), ["provider", "username", "password", "deviceId", "devicePublicKey"]);
    assert.match(body.devicePublicKey, /^p256:[\w-]{43}\.[\w-]{43}$/);
    assert.equal(body.deviceId, await page.evaluate(() => localStorage.getItem("orvalesk.installation-id")));

    // The workspace's platform requests carry proofs the simulator verified with that key.
    await env.simulator.waitForRequests("/api/me/entitlements");
    await env.simulator.waitForRequests("/api/me");
    await env.simulator.waitForRequests("/v1/games");
    const all = await env.simulator.requests();
    const signed = all.filter((r) => ["/v1/games", "/api/me", "/api/me/entitlements"].includes(r.path));
    assert.ok(signed.length >= 3, JSON.stringify(all.map((r) => r.path)));
    for (const request of signed) assert.equal(request.refusal, "", `${request.path}: ${request.refusal}`);
    for (const request of all) {
      const headers = Object.fromEntries(Object.entries(request.headers).map(([name, value]) => [name.toLowerCase(), value]));
      if ("authorization" in headers) assert.match(headers.authorization, /^Bearer [\w-]+$/, request.path);
      // Fetched past the browser's HTTP cache ("no-store" sends no-cache), so only the client's own cache
      // with its entity tags answers for the platform.
      if (request.method !== "OPTIONS") assert.equal(headers["cache-control"], "no-cache", request.path);
    }

    const calls = await view.calls();
    const names = calls.map((c) => c.name);
    assert.ok(names.indexOf("delete_refresh_token") < names.indexOf("get_device_public_key"));
    assert.ok(names.indexOf("get_device_public_key") < names.indexOf("transition_to_main"));
    const token = JSON.parse(await page.evaluate(() => sessionStorage.getItem("orvalesk.runtime-session"))).accessToken;
    assert.deepEqual(calls.findLast((c) => c.name === "set_runtime_auth_state").args, {
      authenticated: true,
      accessToken: token,
    });

    // A reload keeps the session and the route; a new page session (a restart) shows the login form.
    await page.goto(`${env.pagesAddress}/index.html#/downloads`);
    await page.locator(".title-bar__title", { hasText: "下载中心" }).waitFor();
    await page.reload();
    await page.locator(".title-bar__title", { hasText: "下载中心" }).waitFor();
    assert.deepEqual(await view.violations(), []);
  } finally {
    await view.close();
  }
  const restarted = await openPage(env);
  try {
    await restarted.page.goto(`${env.pagesAddress}/index.html#/downloads`);
    await restarted.page.locator(".login-form").waitFor();
    assert.deepEqual(await restarted.violations(), []);
  } finally {
    await restarted.close();
  }
});

test("a wrong password shows the platform's refusal and the form stays usable", async () => {
  const view = await openPage(env);
  const { page } = view;
  try {
    await page.goto(`${env.pagesAddress}/index.html`);
    await page.waitForFunction(() => !document.querySelector(".login-form button[type=submit]")?.disabled);
    await page.locator(".login-form input[name=account]").fill(demo.account);
    await page.locator(".login-form input[name=password]").fill("wrong-pass");
    await page.locator(".login-form button[type=submit]").click();
    await page.locator(".login-form__alert", { hasText: "账号或密码错误。" }).waitFor();
    assert.equal(await page.locator(".login-form input[name=password]").inputValue(), "");
    // The password field takes the focus after the failed attempt.
    await page.waitForFunction(() => document.activeElement?.getAttribute("name") === "password");
    await signIn(view, env.pagesAddress);
    assert.deepEqual(await view.violations(), []);
  } finally {
    await view.close();
  }
});
