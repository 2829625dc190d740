// The installer's page in Chromium, from its build output, with a stand-in for the installer's commands:
// the keyboard reaches only the shown panel, shows where it is, and Escape leaves the settings; the
// settings button's tooltip never stays over the panel it opens; nothing moves at rest; every text reads on
// the figure.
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

// The page at 600 by 600, as in the installer's window, on its home panel. `answers` replace the stand-in's
// answers by command name; a command named in `failing` rejects with its text.
async function openInstaller({ answers = {}, failing = {} } = {}) {
  const context = await browser.newContext({ viewport: { width: 600, height: 600 } });
  const page = await context.newPage();
  await page.route(`${origin}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    const body = await readFile(join(installerPagesFolder(), path === "/" ? "index.html" : path)).catch(() => null);
    if (body === null) return route.fulfill({ status: 404 });
    return route.fulfill({ status: 200, contentType: types[extname(path)] ?? "application/octet-stream", body });
  });
  await page.addInitScript(
    ([given, failing]) => {
      const answers = { default_install_path: "/home/u/.local/share/Quillon Tarnwick", should_auto_install: false, ...given };
      window.__LAUNCHER__ = {
        invoke: (name) => (name in failing ? Promise.reject(failing[name]) : Promise.resolve(answers[name] ?? null)),
      };
    },
    [answers, failing],
  );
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

// Every frame of an animation has the installer's window painted anew, which costs most of a core without a
// graphics card: at rest nothing runs for ever, and nothing runs where it cannot be seen.
test("at rest no animation runs for ever, and none on a panel or layer that is hidden", async () => {
  const { page, close } = await openInstaller({ failing: { install_payload: "磁盘空间不足" } });
  const running = () =>
    page.evaluate(() =>
      document
        .getAnimations()
        .filter((animation) => animation instanceof CSSAnimation && animation.playState === "running")
        .map((animation) => `${animation.animationName} ${animation.effect.getComputedTiming().endTime}`),
    );
  // On the home panel only its glow, which plays twice and is done (a slow machine may be past it already).
  const onlyTheGlow = async () => {
    const animations = await running();
    assert.ok(animations.every((animation) => animation === "glow 6000"), animations.join());
  };
  try {
    await onlyTheGlow();
    await page.click("#gear-btn");
    assert.deepEqual(await running(), []);
    await page.click("#settings-cancel");
    await onlyTheGlow();
    await page.click("#install-btn");
    await page.locator("#panel-fail.panel--active").waitFor();
    assert.deepEqual(await running(), []);
  } finally {
    await close();
  }
});

// What lies behind the text is the figure's gradient, drawn by SVG, so the contrast is measured on the
// pixels: the texts are made transparent, the window is photographed, and every pixel inside each line of
// text is compared with the text's colour. Large text (24 px, or 18.66 px bold) needs 3:1, other text 4.5:1.
async function lowContrastTexts(page, where) {
  // A panel and the layer behind it fade over a third of a second of real time, which a busy machine
  // stretches: what is measured is where they come to rest.
  await page.evaluate(() =>
    Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {}))),
  );
  const texts = await page.evaluate(() => {
    const boxes = [];
    // Shown text only: a disabled control (the close button during an install) is exempt.
    const holders = [...document.querySelectorAll(".panel--active *, #close-btn")].filter(
      (e) =>
        e.checkVisibility({ visibilityProperty: true, opacityProperty: true }) &&
        e.closest("button:disabled") === null &&
        [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== ""),
    );
    for (const holder of holders) {
      const style = getComputedStyle(holder);
      let opacity = 1;
      for (let e = holder; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      for (const node of holder.childNodes) {
        if (node.nodeType !== Node.TEXT_NODE || node.textContent.trim() === "") continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        const rects = [...range.getClientRects()].map((r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom }));
        boxes.push({ text: node.textContent.trim(), colour: style.color, opacity, large, rects });
      }
    }
    for (const holder of holders) {
      holder.style.color = "transparent";
      holder.style.textShadow = "none";
    }
    document.activeElement?.blur();
    return boxes;
  });
  const picture = (await page.screenshot()).toString("base64");
  await page.evaluate(() => {
    for (const e of document.querySelectorAll("[style]")) {
      e.style.removeProperty("color");
      e.style.removeProperty("text-shadow");
    }
  });
  const decoder = await page.context().newPage();
  try {
    return await decoder.evaluate(
      async ([png, texts, where]) => {
        const image = new Image();
        image.src = `data:image/png;base64,${png}`;
        await image.decode();
        const canvas = new OffscreenCanvas(image.width, image.height);
        const context = canvas.getContext("2d");
        context.drawImage(image, 0, 0);
        const pixels = context.getImageData(0, 0, image.width, image.height).data;
        const luminance = (c) => {
          const f = (x) => ((x /= 255) <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4);
          return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
        };
        const low = [];
        for (const { text, colour, opacity, large, rects } of texts) {
          const [r, g, b, a = 1] = colour.match(/[\d.]+/g).map(Number);
          let worst = Infinity;
          for (const rect of rects) {
            for (let y = Math.ceil(rect.top) + 1; y < rect.bottom - 1; y += 2) {
              for (let x = Math.ceil(rect.left) + 1; x < rect.right - 1; x += 2) {
                const i = (y * image.width + x) * 4;
                const below = [pixels[i], pixels[i + 1], pixels[i + 2]];
                const alpha = a * opacity;
                const shown = [r, g, b].map((v, k) => v * alpha + below[k] * (1 - alpha));
                const [light, dark] = [luminance(shown), luminance(below)].sort((p, q) => q - p);
                worst = Math.min(worst, (light + 0.05) / (dark + 0.05));
              }
            }
          }
          if (worst < (large ? 3 : 4.5)) low.push(`${where}: ${worst.toFixed(2)} «${text}»`);
        }
        return low;
      },
      [picture, texts, where],
    );
  } finally {
    await decoder.close();
  }
}

test("every text of every panel reads on the figure, and so does the close button", async () => {
  const low = [];
  const first = await openInstaller({ answers: { select_install_directory: "/home/u/apps." } });
  try {
    const { page } = first;
    await page.waitForTimeout(400);
    low.push(...(await lowContrastTexts(page, "home")));
    // The settings with an error line: a picked folder that ends with a dot is refused on save.
    await page.click("#gear-btn");
    await page.click("#browse-btn");
    await page.click("#settings-save");
    await page.locator("#path-error", { hasText: "路径不能以空格或 . 结尾" }).waitFor();
    await page.waitForTimeout(400);
    low.push(...(await lowContrastTexts(page, "settings")));
    await page.click("#settings-cancel");
    // An install that succeeds: the done panel, its countdown held still. The clock stops before the click
    // (a stop asked for later can name a moment the page has already passed on a busy machine), and its
    // timers then run only as far as asked.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 10_000);
    await page.click("#install-btn");
    await page.locator("#panel-done.panel--active").waitFor();
    await page.clock.runFor(100);
    await page.waitForTimeout(500);
    low.push(...(await lowContrastTexts(page, "done")));
  } finally {
    await first.close();
  }
  // One that fails, seen while it runs (the grid shows only below the progress made) and after.
  const second = await openInstaller({ failing: { install_payload: "磁盘空间不足" } });
  try {
    const { page } = second;
    await page.evaluate(() => {
      const invoke = window.__LAUNCHER__.invoke;
      let release;
      window.failInstall = () => release();
      window.__LAUNCHER__.invoke = (name, args) =>
        name === "install_payload" ? new Promise((_, reject) => (release = () => reject("磁盘空间不足"))) : invoke(name, args);
    });
    // The progress panel's timers held still while it is photographed, a few log lines in.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 10_000);
    await page.click("#install-btn");
    await page.locator("#panel-progress.panel--active").waitFor();
    await page.clock.runFor(1300);
    await page.waitForTimeout(500);
    low.push(...(await lowContrastTexts(page, "progress")));
    await page.evaluate(() => window.failInstall());
    await page.locator("#panel-fail.panel--active").waitFor();
    await page.waitForTimeout(400);
    low.push(...(await lowContrastTexts(page, "fail")));
  } finally {
    await second.close();
  }
  assert.deepEqual(low, []);
});
