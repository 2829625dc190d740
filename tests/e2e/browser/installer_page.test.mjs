// The installer's page in Chromium, from its build output, with a stand-in for the installer's commands:
// the keyboard reaches only the shown panel, shows where it is, and Escape leaves the settings; the
// settings button's tooltip never stays over the panel it opens.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { extname, join } from "node:path";
import { after, before, test } from "node:test";

import { installerPagesFolder, launchChromium } from "./harness.mjs";

const origin = "http://installer.test";
const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png" };

let browser;
before(async () => {
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
});

// The page at 600 by 600, as in the installer's window, on its home panel.
async function openInstaller() {
  const context = await browser.newContext({ viewport: { width: 600, height: 600 } });
  const page = await context.newPage();
  await page.route(`${origin}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    const body = await readFile(join(installerPagesFolder(), path === "/" ? "index.html" : path)).catch(() => null);
    if (body === null) return route.fulfill({ status: 404 });
    return route.fulfill({ status: 200, contentType: types[extname(path)] ?? "application/octet-stream", body });
  });
  await page.addInitScript(() => {
    const answers = { default_install_path: "/home/u/.local/share/Quillon Tarnwick", should_auto_install: false };
    window.__LAUNCHER__ = { invoke: (name) => Promise.resolve(answers[name] ?? null) };
  });
  await page.goto(`${origin}/index.html`);
  await page.locator("#panel-home.panel--active").waitFor();
  return { page, close: () => context.close() };
}

const focused = (page) => page.evaluate(() => document.activeElement?.id ?? "");
const active = (page) => page.evaluate(() => document.querySelector(".panel--active")?.id);
const tooltipShown = (page) => page.evaluate(() => getComputedStyle(document.querySelector(".hint__text")).visibility === "visible");

async function tabOrder(page, presses) {
  const order = [];
  for (let i = 0; i < presses; i += 1) {
    await page.keyboard.press("Tab");
    order.push(await focused(page));
  }
  return order;
}

test("the keyboard reaches the shown panel only, shows a ring where it is, and Escape leaves the settings", async () => {
  const { page, close } = await openInstaller();
  try {
    assert.deepEqual(await tabOrder(page, 4), ["install-btn", "gear-btn", "agree", "close-btn"]);
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(page), "gear-btn");
    const ring = await page.evaluate(() => {
      const style = getComputedStyle(document.getElementById("gear-btn"));
      return `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`;
    });
    assert.equal(ring, "solid 2px rgb(0, 255, 255)");
    assert.equal(await tooltipShown(page), true, "the tooltip shows for keyboard focus too");

    // The settings panel takes the keyboard; the home panel's controls are out of reach behind it.
    await page.keyboard.press("Enter");
    assert.equal(await active(page), "panel-settings");
    assert.equal(await focused(page), "path-input");
    assert.equal(await tooltipShown(page), false);
    assert.deepEqual(await tabOrder(page, 4), ["browse-btn", "settings-cancel", "settings-save", "close-btn"]);

    // Escape anywhere is the cancel button, and the keyboard is back on the settings button.
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(page), "settings-save");
    await page.keyboard.press("Escape");
    assert.equal(await active(page), "panel-home");
    assert.equal(await focused(page), "gear-btn");
  } finally {
    await close();
  }
});

test("the settings button's tooltip shows under the pointer and not over the panel the click opens", async () => {
  const { page, close } = await openInstaller();
  try {
    assert.equal(await page.locator("#gear-btn").getAttribute("title"), null, "no native tooltip, which stays where it was");
    assert.equal(await tooltipShown(page), false);
    await page.hover("#gear-btn");
    assert.equal(await tooltipShown(page), true);
    assert.equal(await page.locator(".hint__text").textContent(), "安装设置");
    await page.click("#gear-btn");
    assert.equal(await active(page), "panel-settings");
    assert.equal(await tooltipShown(page), false);
  } finally {
    await close();
  }
});
