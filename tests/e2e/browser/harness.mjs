// What the browser tests share: the simulator and the page server as processes of their own, Debian's
// Chromium driven by playwright-core, and a page-side stand-in for the launcher's bridge whose device key
// is a real P-256 key in the page's WebCrypto, so the simulator verifies every proof it signs.
//
// Paths come from the environment (CTest sets them): PLATFORM_SIM, PAGE_SERVER, CHROMIUM and INSTALLER_PAGES.
import { spawn } from "node:child_process";
import { webcrypto } from "node:crypto";
import { once } from "node:events";
import { createInterface } from "node:readline";

import { chromium } from "playwright-core";

export const demo = { account: "teacher01", userId: "u-teacher01", password: "demo-pass-2024", displayName: "李老师" };

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the tests run through ctest)`);
  return value;
}

// Starts `program` and resolves with the address from its first line "... listening on <address>".
async function startServer(program, args, env) {
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const ended = once(child, "exit").then(([code]) => {
    throw new Error(`${program} ended with ${code} before it listened`);
  });
  const listening = (async () => {
    for await (const line of lines) {
      const found = /listening on (\S+)/.exec(line);
      if (found) return found[1];
    }
    throw new Error(`${program} closed its output before it listened`);
  })();
  const address = await Promise.race([listening, ended]);
  lines.on("line", () => {}); // keep draining
  return { address, stop: () => child.kill("SIGTERM") };
}

/** The simulator's control API. */
export class Simulator {
  constructor(address) {
    this.address = address;
  }
  async control(method, path, body) {
    const answer = await fetch(`${this.address}/__sim/${path}`, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!answer.ok) throw new Error(`${method} /__sim/${path}: ${answer.status} ${await answer.text()}`);
    return answer.status === 204 ? null : answer.json();
  }
  requests(path) {
    return this.control("GET", path ? `requests?path=${encodeURIComponent(path)}` : "requests");
  }
  /**
   * Waits (up to 20 s) until `count` requests to `path` have been answered, and returns them. CORS
   * preflights never count.
   */
  async waitForRequests(path, count = 1) {
    const deadline = Date.now() + 20000;
    for (;;) {
      const found = (await this.requests(path)).filter((r) => r.status !== 0 && r.method !== "OPTIONS");
      if (found.length >= count) return found;
      if (Date.now() > deadline) throw new Error(`no answered request to ${path}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
  clearRequests() {
    return this.control("DELETE", "requests");
  }
  script(answer) {
    return this.control("POST", "script", answer);
  }
  advanceClock(seconds) {
    return this.control("POST", "clock", { advanceSeconds: seconds });
  }
  revoke(accountName) {
    return this.control("POST", "sessions/revoke", { accountName });
  }
  setSessionLifetime(seconds) {
    return this.control("POST", "sessions/lifetime", { seconds });
  }
}

/** Debian's Chromium, headless. */
export function launchChromium() {
  return chromium.launch({
    executablePath: required("CHROMIUM"),
    headless: true,
    // The tests run as root in a container, where Chromium's own sandbox cannot start.
    args: ["--no-sandbox"],
  });
}

/** The build output of the installer's page. */
export function installerPagesFolder() {
  return required("INSTALLER_PAGES");
}

/**
 * Starts the simulator with its demonstration data, the page server whose policy admits it, and Chromium.
 * `simulatorArgs` go to the simulator besides "--demo". `stop` ends all three.
 */
export async function startEnvironment({ simulatorArgs = [] } = {}) {
  const sim = await startServer(required("PLATFORM_SIM"), ["--demo", ...simulatorArgs], {});
  const pages = await startServer(required("PAGE_SERVER"), [], { LAUNCHER_TEST_AUTHORITY_URL: sim.address });
  let browser;
  try {
    browser = await launchChromium();
  } catch (error) {
    sim.stop();
    pages.stop();
    throw error;
  }
  return {
    simulator: new Simulator(sim.address),
    pagesAddress: pages.address,
    browser,
    async stop() {
      await browser.close().catch(() => {});
      sim.stop();
      pages.stop();
    },
  };
}

// Runs in the page before any of its scripts, on every load. It plays the launcher's `window.__LAUNCHER__`:
// the device key commands sign with a real non-extractable P-256 key imported from `setup.privateKey`,
// the device settings answer from `setup.settings`, other commands resolve with null. Every command and
// every policy violation is recorded on `window.__test`.
function bridgeStandIn(setup) {
  const test = {
    calls: [],
    violations: [],
    listeners: new Map(),
    failing: new Map(Object.entries(setup.failing)),
    hanging: new Set(setup.hanging ?? []),
  };
  Object.defineProperty(window, "__test", { value: test });
  document.addEventListener("securitypolicyviolation", (event) => {
    test.violations.push(`${event.effectiveDirective} ${event.blockedURI}`);
  });
  const keyReady = crypto.subtle.importKey("jwk", setup.privateKey, { name: "ECDSA", namedCurve: "P-256" }, false, [
    "sign",
  ]);
  const base64url = (bytes) =>
    btoa(String.fromCharCode(...new Uint8Array(bytes))).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  let settings = { ...setup.settings };
  const commands = {
    get_device_public_key: () => `p256:${setup.privateKey.x}.${setup.privateKey.y}`,
    sign_device_proof: async ({ payload }) => {
      const signature = await crypto.subtle.sign(
        { name: "ECDSA", hash: "SHA-256" },
        await keyReady,
        new TextEncoder().encode(payload),
      );
      return base64url(signature);
    },
    get_device_settings: () => ({ ...settings }),
    save_device_settings: (args) => {
      settings = { ...args.settings };
      return null;
    },
    get_local_resource_snapshot: () => ({ downloads: [], installations: [], launches: [], runningGameIds: [] }),
    // A test's fixed answers, by command name.
    ...Object.fromEntries(Object.entries(setup.answers ?? {}).map(([name, value]) => [name, () => structuredClone(value)])),
  };
  test.emit = (event, payload) => {
    for (const handler of [...(test.listeners.get(event) ?? [])]) handler(payload);
  };
  window.__LAUNCHER__ = Object.freeze({
    invoke(name, args) {
      test.calls.push({ name, args });
      if (test.failing.has(name)) return Promise.reject(test.failing.get(name));
      if (test.hanging.has(name)) return new Promise(() => {});
      const command = commands[name];
      return Promise.resolve(command ? command(args ?? {}) : null);
    },
    listen(event, handler) {
      if (!test.listeners.has(event)) test.listeners.set(event, new Set());
      const entry = (payload) => handler(payload);
      test.listeners.get(event).add(entry);
      return () => test.listeners.get(event).delete(entry);
    },
    window: { isFullscreen: () => Promise.resolve(false), isMaximized: () => Promise.resolve(false) },
    media: { fetchBase: "", streamBase: "" },
    settings: { authorityBaseUrl: setup.authorityBaseUrl },
  });
}

/** A fresh P-256 device key as a private JWK (its public half is in `x` and `y`). */
export async function newDeviceKey() {
  const pair = await webcrypto.subtle.generateKey({ name: "ECDSA", namedCurve: "P-256" }, true, ["sign"]);
  return webcrypto.subtle.exportKey("jwk", pair.privateKey);
}

export const defaultSettings = {
  language: "zh-CN",
  windowMode: "windowed",
  closeAction: "prompt",
  installDirectory: "/tmp/install",
  downloadDirectory: "/tmp/downloads",
  resourceCacheDirectory: "/tmp/cache",
};

/**
 * A page in a context of its own (fresh storage) with the bridge stand-in, at the login size. `options`:
 * `settings` (device settings), `failing` (command names that reject with "<name> failed", or an object of
 * what each named command rejects with), `hanging` (command names that never answer), `answers` (fixed
 * results by command name), `deviceKey` (a JWK to reuse).
 * Policy refusals that the console reports are collected too, so none goes unnoticed across reloads.
 */
export async function openPage(env, options = {}) {
  const context = await env.browser.newContext({ viewport: options.viewport ?? { width: 1400, height: 780 } });
  const page = await context.newPage();
  const refusals = [];
  page.on("console", (message) => {
    if (/Content Security Policy/i.test(message.text())) refusals.push(message.text());
  });
  page.on("pageerror", (error) => refusals.push(`page error: ${error.message}`));
  const setup = {
    privateKey: options.deviceKey ?? (await newDeviceKey()),
    settings: { ...defaultSettings, ...options.settings },
    failing: Array.isArray(options.failing)
      ? Object.fromEntries(options.failing.map((name) => [name, `${name} failed`]))
      : (options.failing ?? {}),
    hanging: options.hanging ?? [],
    answers: options.answers ?? {},
    authorityBaseUrl: env.simulator.address,
  };
  await page.addInitScript(bridgeStandIn, setup);
  return {
    page,
    context,
    refusals,
    /** Every command the page called since its last load, as {name, args}. */
    calls: () => page.evaluate(() => window.__test.calls),
    /** Delivers a launcher event to the page. */
    emit: (event, payload) => page.evaluate(([e, p]) => window.__test.emit(e, p), [event, payload]),
    /** Policy violations the page saw since its last load, with those the console reported. */
    async violations() {
      const seen = await page.evaluate(() => window.__test.violations).catch(() => []);
      return [...seen, ...refusals];
    },
    close: () => context.close(),
  };
}

/** Opens the pages, waits for the login form to be ready (bootstrap answered) and signs in. */
export async function signIn(view, address, account = demo) {
  const { page } = view;
  await page.goto(`${address}/index.html`);
  const submit = page.locator(".login-form button[type=submit]");
  await submit.waitFor();
  await page.waitForFunction(() => !document.querySelector(".login-form button[type=submit]").disabled);
  await page.locator(".login-form input[name=account]").fill(account.account);
  await page.locator(".login-form input[name=password]").fill(account.password);
  await submit.click();
  await page.locator(".title-bar__title", { hasText: "工作台" }).waitFor();
  // The workspace asks for the launcher's snapshot once it has signed in, which a busy machine can leave
  // until after the workspace shows; the snapshot replaces the stores, so a test's events wait for it.
  await page.waitForFunction(() => window.__test.calls.some((call) => call.name === "get_local_resource_snapshot"));
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
}
