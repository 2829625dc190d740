// Paths where a fault would hurt users, in Chromium against the simulator: the bootstrap gate, a sign-in
// that fails after the exchange, a half session left in session storage, a malformed route, and platform
// texts that look like markup.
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

const submit = (page) => page.locator(".login-form button[type=submit]");

test("a failed bootstrap keeps the form disabled until the check is run again and passes", async () => {
  const view = await openPage(env);
  const { page } = view;
  try {
    const record = await (await fetch(`${env.simulator.address}/v1/bootstrap`)).json();
    await env.simulator.script({
      method: "GET",
      path: "/v1/bootstrap",
      body: { ...record, capabilities: { ...record.capabilities, catalog: false } },
    });
    await env.simulator.script({ method: "GET", path: "/v1/bootstrap", status: 503, body: "", contentType: "text/plain" });
    await page.goto(`${env.pagesAddress}/index.html`);
    await page.locator(".login-form__alert", { hasText: "启动服务缺少必需能力。" }).waitFor();
    assert.equal(await submit(page).isDisabled(), true);
    assert.equal(await page.locator(".login-form input[name=account]").isDisabled(), true);
    await page.getByRole("button", { name: "重新检查" }).click();
    await page.locator(".login-form__alert", { hasText: "启动服务暂时不可用。" }).waitFor();
    assert.equal(await submit(page).isDisabled(), true);
    await page.getByRole("button", { name: "重新检查" }).click();
    await page.waitForFunction(() => !document.querySelector(".login-form button[type=submit]").disabled);
    assert.equal(await page.locator(".login-form__alert").count(), 0);
    // The credential is deleted before every check.
    const names = (await view.calls()).map((c) => c.name);
    assert.equal(names.filter((n) => n === "delete_refresh_token").length, 3);
    assert.deepEqual(await view.violations(), []);
  } finally {
    await view.close();
  }
});

test("a sign-in whose window cannot grow signs the new session out at the platform with a verified proof", async () => {
  const view = await openPage(env, { failing: ["transition_to_main"] });
  const { page } = view;
  try {
    await page.goto(`${env.pagesAddress}/index.html`);
    await page.waitForFunction(() => !document.querySelector(".login-form button[type=submit]").disabled);
    await env.simulator.clearRequests();
    await page.locator(".login-form input[name=account]").fill(demo.account);
    await page.locator(".login-form input[name=password]").fill(demo.password);
    await submit(page).click();
    await page.locator(".login-form__alert", { hasText: "登录成功后无法打开工作台，请重试。" }).waitFor();
    const [logout] = await env.simulator.waitForRequests("/v1/auth/logout");
    assert.ok(logout.status >= 200 && logout.status < 300 && logout.refusal === "", `${logout.status} ${logout.refusal}`);
    assert.equal(await page.evaluate(() => sessionStorage.getItem("orvalesk.runtime-session")), null);
    assert.equal(await page.locator(".login-form input[name=password]").inputValue(), "");
    const auth = (await view.calls()).filter((c) => c.name === "set_runtime_auth_state").at(-1);
    assert.deepEqual(auth.args, { authenticated: false, accessToken: null });
    assert.deepEqual(await view.violations(), []);
  } finally {
    await view.close();
  }
});

test("a half session in session storage shows the login form and sends no request with it", async () => {
  const view = await openPage(env);
  const { page } = view;
  try {
    const future = new Date(Date.now() + 3_600_000).toISOString();
    await page.addInitScript((expiresAt) => {
      if (!sessionStorage.getItem("planted")) {
        sessionStorage.setItem("planted", "1");
        sessionStorage.setItem("orvalesk.runtime-session", JSON.stringify({ accessToken: "a1", expiresAt }));
      }
    }, future);
    await env.simulator.clearRequests();
    await page.goto(`${env.pagesAddress}/index.html`);
    await page.waitForFunction(() => !document.querySelector(".login-form button[type=submit]")?.disabled);
    assert.equal(await page.locator(".workspace").count(), 0);
    for (const request of await env.simulator.requests()) {
      assert.ok(!Object.keys(request.headers).some((name) => name.toLowerCase() === "authorization"), request.path);
    }
    assert.deepEqual((await view.calls()).find((c) => c.name === "set_runtime_auth_state").args, {
      authenticated: false,
      accessToken: null,
    });
    assert.deepEqual(await view.violations(), []);
  } finally {
    await view.close();
  }
});

test("a malformed route and platform texts that look like markup are shown as what they are", async () => {
  const view = await openPage(env);
  const { page } = view;
  try {
    const markup = '<img src="x" onerror="window.injected = true">';
    await env.simulator.script({
      method: "GET",
      path: "/v1/games",
      body: { games: [{ gameId: "g-markup", displayName: markup, category: { industry: "<b>教育</b>" }, entitlement: { status: "allowed" } }] },
    });
    await signIn(view, env.pagesAddress);
    await page.goto(`${env.pagesAddress}/index.html#/resource/%E0%A4%A`);
    await page.locator(".title-bar__title", { hasText: "资源详情" }).waitFor();

    await page.keyboard.press("Control+k");
    const entry = page.locator(".palette__entry", { hasText: markup });
    await entry.waitFor();
    assert.equal(await entry.locator(".palette__name").textContent(), markup);
    assert.equal(await entry.locator(".palette__subtitle").textContent(), "<b>教育</b>");
    assert.equal(await page.locator(".palette img, .palette b").count(), 0);
    assert.equal(await page.evaluate(() => window.injected), undefined);
    assert.deepEqual(await view.violations(), []);
  } finally {
    await view.close();
  }
});

test("a platform without the catalog service gives the older catalog file through a signed address", async () => {
  const view = await openPage(env);
  const { page } = view;
  try {
    await env.simulator.script({ method: "GET", path: "/v1/games", status: 503, body: "", contentType: "text/plain" });
    await signIn(view, env.pagesAddress);
    await page.keyboard.press("Control+k");
    await page.locator(".palette__entry", { hasText: "物理虚拟实验室（旧版目录）" }).waitFor();
    const [sign] = await env.simulator.waitForRequests("/v1/fss/sign");
    assert.equal(sign.refusal, "");
    assert.equal(JSON.parse(sign.body).resourcePath, "/resource/Fennravel/LauncherProfileSample.json");
    assert.deepEqual(await view.violations(), []);
  } finally {
    await view.close();
  }
});
