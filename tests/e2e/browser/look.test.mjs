// How the pages look and answer the keyboard in Chromium, at the window's sizes and interface sizes: the
// dialogs fit the window, the title bar and the sidebar hold at small windows and at 120 %, every
// control shows its keyboard focus, and the text of every button reads at 4.5:1 in both themes.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { after, before, test } from "node:test";

import { demo, openPage, signIn, startEnvironment } from "./harness.mjs";

let env;
before(async () => {
  env = await startEnvironment();
});
after(async () => {
  await env?.stop();
});

const GiB = 1024 ** 3;
const answers = {
  get_cache_stats: { downloadTemporaryBytes: 3 * 1024 ** 2, resourceCacheBytes: 5000 },
  get_installed_applications_storage: [
    { gameId: "demo-physics-lab", releaseId: "r1", installedVersion: "1.0.0", installLocation: "/data/apps/physics", driveLetter: "/data", sizeBytes: 10 * GiB },
  ],
  get_system_drives: [
    { driveLetter: "/", volumeName: "系统盘", isSystem: true, availableBytes: 20 * GiB, totalBytes: 100 * GiB, isDefaultInstallDir: false, defaultBasePath: "/home/teacher/.local/share/cn.orvalesk.launcher/applications" },
    { driveLetter: "/data", volumeName: "数据盘", isSystem: false, availableBytes: 50 * GiB, totalBytes: 100 * GiB, isDefaultInstallDir: true, defaultBasePath: "/data/home/a-teacher-with-a-long-name/.local/share/cn.orvalesk.launcher/applications" },
  ],
};

/** A download task of the signed-in user, with the id the launcher gives it. */
function task(gameId, state, downloadedBytes = 300) {
  const fields = { gameId, scope: "release", ownerId: `${gameId}-r1`, resourceId: "installer" };
  const taskId = createHash("sha256")
    .update([demo.userId, fields.gameId, fields.scope, fields.ownerId, fields.resourceId].join("\0"))
    .digest("hex");
  return { taskId, releaseId: fields.ownerId, state, totalBytes: 1000, downloadedBytes, ...fields };
}

/** Signs in with the sidebar pinned open (unless `pinned` is false), at `size` and interface size `fontSize`. */
async function workspace(options = {}) {
  const view = await openPage(env, { answers, viewport: options.size ?? { width: 1366, height: 768 } });
  await view.page.addInitScript(
    ([font, theme, collapsed]) => {
      localStorage.setItem("orvalesk.sidebar_collapsed", collapsed);
      if (font) localStorage.setItem("orvalesk.font-size", font);
      if (theme) localStorage.setItem("orvalesk.theme", theme);
    },
    [options.fontSize ?? "", options.theme ?? "", String(options.pinned === false)],
  );
  await signIn(view, env.pagesAddress);
  return view;
}

/** Emits what some dialogs need: a download of this user that moves, and a launch record of an application. */
async function stage(view) {
  await view.emit("download-task-state", { task: task("demo-chem-course", "downloading") });
  const startedAt = Math.floor(Date.now() / 1000) - 3600;
  await view.emit("process-state", {
    gameId: "demo-engine-sim",
    running: false,
    launch: { gameId: "demo-engine-sim", startedAt, exitedAt: startedAt + 900, exitCode: 0, result: "completed" },
  });
}

const show = (page, hash) => page.evaluate((h) => (window.location.hash = h), hash);

/** Every dialog of the workspace, each with how it opens (after `stage`). */
const openDialogs = {
  async storage(page) {
    await show(page, "#settings");
    await page.locator(".settings-nav").getByRole("button", { name: "存储与缓存" }).click();
    await page.getByRole("button", { name: "管理空间" }).click();
    await page.locator("dialog.storage-dialog .app-card").waitFor();
    return page.locator("dialog.storage-dialog");
  },
  async bell(page) {
    await page.locator(".bell").click();
    await page.locator("dialog.bell-modal .notice-card__title").first().waitFor();
    return page.locator("dialog.bell-modal");
  },
  async install(page) {
    await show(page, "#catalog");
    await page.locator(".catalog-card", { hasText: "物理虚拟实验室" }).locator(".rsc-action__main", { hasText: "下载安装" }).click();
    await page.locator("dialog.install-dialog .install-dialog__drive").first().waitFor();
    return page.locator("dialog.install-dialog");
  },
  async palette(page) {
    await page.keyboard.press("Control+k");
    await page.locator("dialog.palette .palette__entry").first().waitFor();
    return page.locator("dialog.palette");
  },
  async confirm(page) {
    await page.evaluate(() =>
      window.dispatchEvent(
        new CustomEvent("orvalesk:confirm", {
          detail: { options: { title: "确认卸载", message: "确定卸载“物理虚拟实验室”吗？", confirmLabel: "卸载", danger: true }, resolve: () => {} },
        }),
      ),
    );
    await page.locator("dialog.confirm-dialog").waitFor();
    return page.locator("dialog.confirm-dialog");
  },
  async changelog(page) {
    await show(page, "#home");
    await page.locator(".home__version").click();
    await page.locator("dialog.changelog .changelog__timeline").waitFor();
    return page.locator("dialog.changelog");
  },
  async close(page) {
    await page.getByRole("button", { name: "关闭窗口" }).click();
    await page.locator("dialog.close-dialog .close-dialog__choices").waitFor();
    return page.locator("dialog.close-dialog");
  },
  async history(page) {
    await show(page, "#home");
    await page.getByRole("button", { name: "实训历史档案" }).click();
    await page.locator("dialog.home-history table").waitFor();
    return page.locator("dialog.home-history");
  },
  async notes(page) {
    await show(page, "#downloads");
    await page.getByRole("button", { name: "查看更新说明" }).click();
    await page.locator("dialog.downloads-notes").waitFor();
    return page.locator("dialog.downloads-notes");
  },
  async announcement(page) {
    await show(page, "#announcements");
    await page.locator(".announcement-card__main").first().click();
    await page.locator("dialog.announcement-detail .announcement-detail__text").waitFor();
    return page.locator("dialog.announcement-detail");
  },
  async workspace(page) {
    await show(page, "#resource/demo-chem-course/videos");
    await page.locator("dialog.detail-workspace .detail-workspace__body").waitFor();
    return page.locator("dialog.detail-workspace");
  },
};

// Layout boxes without the dialog's entrance animation, which scales it for 180 ms.
function fit(dialog) {
  const box = (element) => {
    const r = element.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  };
  dialog.getAnimations().forEach((animation) => animation.finish());
  const panel = dialog.querySelector(".modal__panel");
  const close = [...dialog.querySelectorAll("button")].find((b) => /关闭|取消|我知道了|返回/.test(b.getAttribute("aria-label") ?? b.textContent));
  return {
    dialog: box(dialog),
    window: { width: innerWidth, height: innerHeight },
    sideways: panel.scrollWidth - panel.clientWidth,
    close: close ? box(close) : null,
  };
}

test("every dialog fits the window, panel and its closing button included, at the window's sizes and 120 %", async () => {
  for (const [size, fontSize] of [
    [{ width: 1920, height: 1080 }, "20"],
    [{ width: 1366, height: 768 }, "20"],
    [{ width: 1024, height: 640 }, "24"],
  ]) {
    const view = await workspace({ size, fontSize });
    try {
      await stage(view);
      for (const [name, open] of Object.entries(openDialogs)) {
        const dialog = await open(view.page);
        const { dialog: box, window, sideways, close } = await dialog.evaluate(fit);
        const where = `${name} at ${size.width}x${size.height}, ${fontSize} px`;
        assert.ok(box.left >= 0 && box.top >= 0 && box.right <= window.width && box.bottom <= window.height, `${where}: ${JSON.stringify(box)}`);
        assert.ok(sideways <= 0, `${where}: the panel scrolls ${sideways} px sideways`);
        // The palette has no closing button: Escape and a click beside it close it.
        if (name !== "palette") {
          assert.ok(close && close.left >= box.left && close.right <= box.right && close.top >= box.top, `${where}: close ${JSON.stringify(close)}`);
        }
        if (name === "install") {
          // A target wider than its box shows its end, the application's own folder.
          const end = await dialog.locator(".install-dialog__path").evaluate((box) => {
            const text = box.querySelector(".overflow-scroll__text").firstChild;
            const last = document.createRange();
            last.setStart(text, text.length - 1);
            last.setEnd(text, text.length);
            const [inner, outer] = [last.getBoundingClientRect(), box.getBoundingClientRect()];
            return { shown: inner.right <= outer.right + 0.5 && inner.left >= outer.left, text: text.textContent };
          });
          assert.ok(end.shown && end.text.endsWith("/demo-physics-lab"), `${where}: the target's end is hidden`);
        }
        await view.page.keyboard.press("Escape");
        await dialog.waitFor({ state: "hidden" });
      }
      assert.deepEqual(await view.violations(), []);
    } finally {
      await view.close();
    }
  }
});

test("the title bar and the sidebar hold at small windows and at 120 %", async () => {
  for (const [size, fontSize] of [
    [{ width: 1366, height: 768 }, "20"],
    [{ width: 1280, height: 720 }, "20"],
    [{ width: 1366, height: 768 }, "24"],
    [{ width: 1024, height: 640 }, "24"],
  ]) {
    const view = await workspace({ size, fontSize });
    try {
      const where = `${size.width}x${size.height}, ${fontSize} px`;
      const found = await view.page.evaluate(() => {
        const box = (selector) => document.querySelector(selector).getBoundingClientRect();
        const name = document.querySelector(".sidebar__name");
        const status = box(".title-bar__status");
        const dot = box(".title-bar__status-dot");
        const text = document.querySelector(".title-bar__status-text");
        return {
          nameCut: name.scrollWidth - name.clientWidth,
          nameShown: name.getBoundingClientRect().width > 0,
          logo: box(".sidebar .brand-logo").width,
          bar: box(".title-bar"),
          right: box(".title-bar__right"),
          status,
          dot: { width: dot.width, height: dot.height },
          statusLines: text.checkVisibility() ? Math.round(text.getBoundingClientRect().height / parseFloat(getComputedStyle(text).lineHeight)) : 1,
          window: innerWidth,
        };
      });
      assert.equal(found.nameCut, 0, `${where}: the brand name is cut`);
      assert.ok(found.nameShown && found.logo > 20, `${where}: logo ${found.logo}`);
      assert.equal(found.statusLines, 1, `${where}: the status chip wraps`);
      assert.ok(found.dot.width > 4 && Math.abs(found.dot.width - found.dot.height) < 0.5, `${where}: dot ${JSON.stringify(found.dot)}`);
      assert.ok(found.status.top >= found.bar.top && found.status.bottom <= found.bar.bottom, `${where}: the chip leaves the title bar`);
      assert.ok(found.right.right <= found.window + 0.5, `${where}: the window buttons leave the window`);
    } finally {
      await view.close();
    }
  }
});

// Where the focus is: whether it draws a ring (its own outline, or the one of the box that frames a search
// field), whether it lies inside the open dialog, and a key that names the element across calls.
function focusShown() {
  const element = document.activeElement;
  if (!element || element === document.body) return null;
  const ring = (e) => {
    const style = getComputedStyle(e);
    return style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2;
  };
  const framed = element.closest(".catalog__search, .catalog-panel__search, .palette__search");
  const label = element.getAttribute("aria-label") || element.textContent.trim().slice(0, 16) || element.className;
  if (!element.dataset.focusKey) element.dataset.focusKey = String(Math.random());
  return {
    label: `${element.tagName} ${label}`,
    shown: ring(element) || (framed !== null && ring(framed)),
    inside: element.closest("dialog[open]") !== null,
    key: element.dataset.focusKey,
  };
}

test("every control that the keyboard reaches shows its focus", async () => {
  const view = await openPage(env, { answers });
  const { page } = view;
  try {
    const tabThrough = async (stops) => {
      const hidden = [];
      for (let i = 0; i < stops; i += 1) {
        await page.keyboard.press("Tab");
        const focus = await page.evaluate(focusShown);
        if (focus && !focus.shown) hidden.push(focus.label);
      }
      return hidden;
    };
    await page.goto(`${env.pagesAddress}/index.html`);
    await page.waitForFunction(() => !document.querySelector(".login-form button[type=submit]").disabled);
    assert.deepEqual(await tabThrough(8), [], "login form");

    await signIn(view, env.pagesAddress);
    // The sidebar, the title bar's buttons and the home page's controls.
    assert.deepEqual(await tabThrough(40), [], "workspace");
    const dialog = await openDialogs.install(page);
    assert.deepEqual(await tabThrough(8), [], "install dialog");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });
    await page.locator(".catalog__search input").focus();
    assert.equal((await page.evaluate(focusShown)).shown, true, "catalog search");
  } finally {
    await view.close();
  }
});

// The contrast of the text of every visible, enabled button (and link and tab) with what lies behind
// it, transparent layers composited; text over pictures is left out. `selector`, `minimum` and `disabled`
// (count disabled controls too) narrow it to other controls and limits.
function buttonContrasts({ selector = "button, a, [role=button], [role=tab]", minimum = 4.5, disabled = false } = {}) {
  const parse = (colour) => {
    const parts = colour.match(/rgba?\(([^)]+)\)/)[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1];
  };
  const over = (top, below) => [0, 1, 2].map((i) => top[i] * top[3] + below[i] * (1 - top[3])).concat(1);
  const luminance = (c) => {
    const f = (x) => ((x /= 255) <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
  };
  const behind = (element) => {
    const layers = [];
    for (let e = element; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.backgroundImage !== "none") return null;
      const colour = parse(style.backgroundColor);
      if (colour[3] > 0) layers.push(colour);
      if (colour[3] >= 1) break;
    }
    return layers.reverse().reduce((below, layer) => over(layer, below), [255, 255, 255, 1]);
  };
  const opacity = (element) => {
    let value = 1;
    for (let e = element; e; e = e.parentElement) value *= Number(getComputedStyle(e).opacity);
    return value;
  };
  const low = [];
  for (const control of document.querySelectorAll(selector)) {
    if ((control.disabled && !disabled) || !control.checkVisibility()) continue;
    const holders = [control, ...control.querySelectorAll("*")].filter(
      (e) => e.checkVisibility() && [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== ""),
    );
    for (const holder of holders) {
      const background = behind(holder);
      // A faded enabled control is in the middle of an animation; a disabled one is faded for good.
      const fade = opacity(holder);
      if (!background || (fade < 1 && !disabled)) continue;
      const colour = parse(getComputedStyle(holder).color);
      const text = over([colour[0], colour[1], colour[2], colour[3] * fade], background);
      const [light, dark] = [luminance(text), luminance(background)].sort((a, b) => b - a);
      const ratio = (light + 0.05) / (dark + 0.05);
      if (ratio < minimum) low.push(`${ratio.toFixed(2)} «${holder.textContent.trim().slice(0, 24)}» (${control.className})`);
    }
  }
  return low;
}

test("the text of every button reads at 4.5:1 or better in both themes", async () => {
  for (const theme of ["light", "dark"]) {
    const view = await openPage(env, { answers });
    const { page } = view;
    try {
      await page.addInitScript((t) => localStorage.setItem("orvalesk.theme", t), theme);
      const low = [];
      const look = async (where) => low.push(...(await page.evaluate(buttonContrasts)).map((line) => `${theme} ${where}: ${line}`));
      await page.goto(`${env.pagesAddress}/index.html`);
      await page.waitForFunction(() => !document.querySelector(".login-form button[type=submit]").disabled);
      await look("login");
      await signIn(view, env.pagesAddress);
      await look("home");
      await openDialogs.install(page);
      await look("install dialog");
      await page.keyboard.press("Escape");
      // Installed: the card offers "开始学习".
      await view.emit("installation-state", {
        gameId: "demo-physics-lab",
        installation: { gameId: "demo-physics-lab", releaseId: "rel-2024.1", installedVersion: "1.0.0", verifiedAt: 1, rollbackAvailable: false },
      });
      await page.locator(".catalog-card .rsc-action__main", { hasText: "开始学习" }).waitFor();
      await look("catalog");
      await page.evaluate(() => (window.location.hash = "#resource/demo-physics-lab"));
      await page.locator(".detail-banner").waitFor();
      await look("resource");
      // A right that expired: the disabled button is the one word on why, so it reads at 3:1 at least.
      await page.evaluate(() => (window.location.hash = "#resource/demo-bio-lab"));
      await page.locator(".detail-banner__locked").waitFor();
      const locked = await page.evaluate(buttonContrasts, { selector: ".detail-banner__locked", minimum: 3, disabled: true });
      low.push(...locked.map((line) => `${theme} locked resource: ${line}`));
      await look("locked resource");
      for (const [gameId, state] of [["demo-chem-course", "downloading"], ["demo-bio-scope", "paused"], ["demo-engine", "completed"], ["demo-circuit", "cancelled"]]) {
        await view.emit("download-task-state", { task: task(gameId, state, state === "completed" ? 1000 : 300) });
      }
      await page.evaluate(() => (window.location.hash = "#downloads"));
      await page.locator(".downloads-done").waitFor();
      await look("downloads");
      await page.evaluate(() => (window.location.hash = "#settings"));
      for (const [section, title] of [
        ["个人资料", "个人资料与组织身份"],
        ["外观与显示", "外观与视觉效果"],
        ["运行与窗口", "运行环境与窗口偏好"],
        ["偏好同步", "跨设备偏好同步"],
        ["关于平台", "关于与系统更新"],
      ]) {
        await page.locator(".settings-nav").getByRole("button", { name: section }).click();
        await page.locator(".settings-detail__title", { hasText: title }).waitFor();
        await look(`settings ${section}`);
      }
      await openDialogs.storage(page);
      await look("storage dialog");
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: "关闭窗口" }).click();
      await page.locator(".close-dialog .close-dialog__banner").waitFor();
      await look("close dialog");
      assert.deepEqual(low, []);
    } finally {
      await view.close();
    }
  }
});

test("an open dialog holds the keyboard: Tab goes round inside it and no page shortcut acts behind it", async () => {
  const view = await workspace();
  const { page } = view;
  try {
    await stage(view);
    for (const [name, open] of Object.entries(openDialogs)) {
      const dialog = await open(page);
      for (const key of ["Tab", "Shift+Tab"]) {
        let first = null;
        let round = false;
        for (let i = 0; i < 40 && !round; i += 1) {
          await page.keyboard.press(key);
          const focus = await page.evaluate(focusShown);
          assert.ok(focus?.inside, `${name}, ${key} ${i + 1}: the focus left the dialog (${focus?.label ?? "the page"})`);
          assert.ok(focus.shown, `${name}, ${key} ${i + 1}: ${focus.label} shows no focus`);
          if (first === null) first = focus.key;
          else round = focus.key === first;
        }
        assert.ok(round, `${name}: ${key} does not come round`);
      }
      const before = await page.evaluate(() => ({ hash: location.hash, sidebar: document.querySelector(".sidebar").className }));
      const shortcuts = ["Control+3", "Control+1", "Control+4", "Control+d", "Control+Comma", "Control+b", "Control+BracketRight"];
      for (const shortcut of name === "palette" ? shortcuts : [...shortcuts, "Control+k"]) await page.keyboard.press(shortcut);
      await page.waitForTimeout(100);
      assert.ok(await dialog.isVisible(), `${name}: a shortcut closed the dialog`);
      assert.deepEqual(
        await page.evaluate(() => ({ hash: location.hash, sidebar: document.querySelector(".sidebar").className })),
        before,
        `${name}: a shortcut acted behind the dialog`,
      );
      assert.equal(await page.locator("dialog.palette[open]").count(), name === "palette" ? 1 : 0, `${name}: the palette opened`);
      // The palette's own key still closes it; Escape closes every other.
      await page.keyboard.press(name === "palette" ? "Control+k" : "Escape");
      await dialog.waitFor({ state: "hidden" });
    }
    assert.deepEqual(await view.violations(), []);
  } finally {
    await view.close();
  }
});

// Text that breaks inside a word: in a control (a button, link, tab, label, chip or table head) a text of up
// to 16 characters on more than one line; anywhere, a word of up to 8 characters (Chinese words run
// between spaces) over two lines, in texts of up to 24 characters (longer ones are sentences, which
// wrap). Only what an open dialog leaves in reach counts.
function brokenWords() {
  const lines = (range) => {
    const rects = [...range.getClientRects()].filter((r) => r.width > 0.5).sort((a, b) => a.top - b.top);
    let count = 0;
    let last = -Infinity;
    for (const r of rects) {
      if (r.top - last > r.height / 2) {
        count += 1;
        last = r.top;
      }
    }
    return count;
  };
  const dialog = document.querySelector("dialog[open]");
  const found = [];
  const walker = document.createTreeWalker(dialog ?? document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    const text = node.textContent.trim();
    if (!text || !parent.checkVisibility({ visibilityProperty: true }) || parent.closest("svg, option, select, [aria-hidden=true]")) continue;
    const range = document.createRange();
    const control = parent.closest("button, a, [role=button], [role=tab], [role=radio], label, .chip, .status-chip, th");
    if (control && [...text].length <= 16) {
      range.selectNodeContents(node);
      if (lines(range) > 1) {
        found.push(`«${text}» (${control.className || control.tagName})`);
        continue;
      }
    }
    if ([...text].length > 24) continue;
    for (const word of node.textContent.matchAll(/\S+/g)) {
      if ([...word[0]].length > 8) continue;
      range.setStart(node, word.index);
      range.setEnd(node, word.index + word[0].length);
      if (lines(range) > 1) found.push(`«${word[0]}» in ${parent.className || parent.tagName}`);
    }
  }
  return found;
}

test("buttons and short labels keep their words whole at 1024 by 640 and 120 %, the sidebar pinned or not", async () => {
  for (const pinned of [true, false]) {
    const view = await workspace({ size: { width: 1024, height: 640 }, fontSize: "24", pinned });
    const { page } = view;
    try {
      await stage(view);
      const broken = [];
      const look = async (where) => broken.push(...(await page.evaluate(brokenWords)).map((word) => `${where}: ${word}`));
      await page.locator(".home-showcase__title").waitFor();
      await look("home");
      await show(page, "#catalog");
      await page.locator(".catalog-card").first().waitFor();
      await look("catalog");
      for (const gameId of ["demo-physics-lab", "demo-bio-lab"]) {
        await show(page, `#resource/${gameId}`);
        await page.locator(".detail-banner").waitFor();
        await look(`resource ${gameId}`);
      }
      await view.emit("download-task-state", { task: task("demo-physics-lab", "completed", 1000) });
      await view.emit("download-task-state", { task: task("demo-bio-lab", "paused") });
      await show(page, "#downloads");
      await page.locator(".downloads-done").waitFor();
      await look("downloads");
      await show(page, "#announcements");
      await page.locator(".announcement-card").first().waitFor();
      await look("announcements");
      await show(page, "#settings");
      for (const section of ["个人资料", "外观与显示", "存储与缓存", "运行与窗口", "偏好同步", "关于平台"]) {
        await page.locator(".settings-nav").getByRole("button", { name: section }).click();
        await page.waitForTimeout(200);
        await look(`settings ${section}`);
      }
      for (const [name, open] of Object.entries(openDialogs)) {
        const dialog = await open(page);
        await dialog.evaluate((d) => d.getAnimations({ subtree: true }).forEach((a) => a.finish()));
        await look(`${name} dialog`);
        await page.keyboard.press(name === "palette" ? "Control+k" : "Escape");
        await dialog.waitFor({ state: "hidden" });
      }
      assert.deepEqual(broken, [], pinned ? "sidebar pinned" : "sidebar collapsed");
    } finally {
      await view.close();
    }
  }
});

test("the login form fits its window without scrolling at every interface size", async () => {
  for (const fontSize of ["18", "20", "24"]) {
    const view = await openPage(env, { viewport: { width: 360, height: 480 } });
    const { page } = view;
    try {
      await page.addInitScript((f) => localStorage.setItem("orvalesk.font-size", f), fontSize);
      await page.goto(`${env.pagesAddress}/index.html`);
      await page.waitForFunction(() => !document.querySelector(".login-form button[type=submit]").disabled);
      const found = await page.evaluate(() => {
        const frame = document.querySelector(".login-frame");
        const box = (selector) => document.querySelector(selector).getBoundingClientRect();
        const name = document.querySelector(".login-form__product");
        return {
          scrolls: frame.scrollHeight - frame.clientHeight,
          remember: box(".login-form__remember").bottom,
          submit: box(".login-form__submit").bottom,
          footer: box(".login-form__footer").bottom,
          nameLines: Math.round(name.getBoundingClientRect().height / parseFloat(getComputedStyle(name).lineHeight)),
          height: innerHeight,
        };
      });
      assert.ok(found.scrolls <= 0, `${fontSize} px: the form scrolls ${found.scrolls} px`);
      for (const part of ["remember", "submit", "footer"]) assert.ok(found[part] <= found.height, `${fontSize} px: ${part} below the edge`);
      assert.equal(found.nameLines, 1, `${fontSize} px: the product name wraps`);
    } finally {
      await view.close();
    }
  }
});

test("the downloads badge leaves its icon in view, and hints never stay over an opened dialog", async () => {
  for (const pinned of [true, false]) {
    const view = await workspace({ pinned, fontSize: "24" });
    const { page } = view;
    try {
      await stage(view);
      await page.locator(".sidebar__badge").waitFor();
      const cover = await page.evaluate(() => {
        const badge = document.querySelector(".sidebar__badge").getBoundingClientRect();
        const icon = document.querySelector(".sidebar__badge").closest("button").querySelector(".sidebar__icon").getBoundingClientRect();
        const width = Math.max(0, Math.min(badge.right, icon.right) - Math.max(badge.left, icon.left));
        const height = Math.max(0, Math.min(badge.bottom, icon.bottom) - Math.max(badge.top, icon.top));
        return (width * height) / (icon.width * icon.height);
      });
      // At most a corner of the icon's box, where its drawing leaves room.
      assert.ok(cover <= 0.15, `${pinned ? "open" : "rail"}: the badge covers ${(cover * 100).toFixed(0)} % of the icon`);
    } finally {
      await view.close();
    }
  }

  const view = await workspace();
  const { page } = view;
  try {
    const hint = page.locator(".hint");
    // Under a resting pointer the hint shows; the click that opens a dialog takes it away.
    await page.locator(".bell").hover();
    await hint.waitFor();
    assert.equal(await hint.textContent(), await page.locator(".bell").getAttribute("aria-label"));
    await page.locator(".bell").click();
    const bell = page.locator("dialog.bell-modal");
    await bell.waitFor();
    await page.waitForTimeout(800);
    assert.equal(await hint.isVisible(), false, "a hint stays over the bell's dialog");
    await page.keyboard.press("Escape");
    // Inside a dialog the hints work, drawn above it; the ones behind it stay silent.
    const storage = await openDialogs.storage(page);
    const refresh = storage.getByRole("button", { name: "刷新" });
    await refresh.hover();
    await hint.waitFor();
    assert.equal(await hint.evaluate((e) => e.matches(":popover-open")), true);
    await page.keyboard.press("Escape");
    await storage.waitFor({ state: "hidden" });
    assert.equal(await hint.isVisible(), false);
    // A disabled button's hint says why it is disabled.
    await view.emit("installation-state", {
      gameId: "demo-physics-lab",
      installation: { gameId: "demo-physics-lab", releaseId: "rel-2024.1", installedVersion: "1.0.0", verifiedAt: 1, rollbackAvailable: false },
    });
    await view.emit("process-state", { gameId: "demo-physics-lab", running: true, launch: null });
    await show(page, "#catalog");
    const running = page.locator(".catalog-card", { hasText: "物理虚拟实验室" }).locator(".rsc-action__main", { hasText: "正在运行" });
    await running.hover({ force: true });
    await hint.getByText("资源正在运行中，已防止重复启动").waitFor();
    await page.mouse.move(0, 0);
    await show(page, "#home");
    // A dialog that opens by a key: no hint of the control that had the focus stays over it.
    await page.locator(".bell").focus();
    await page.keyboard.press("Tab");
    await page.keyboard.press("Shift+Tab");
    await hint.waitFor();
    await page.keyboard.press("Enter");
    await bell.waitFor();
    assert.equal(await hint.isVisible(), false, "a keyboard hint stays over the dialog");
    assert.deepEqual(await view.violations(), []);
  } finally {
    await view.close();
  }
});

test("the launcher's update dialog, which opens over the login form, fits and holds the keyboard at every interface size", async () => {
  const offering = await startEnvironment({ simulatorArgs: ["--demo-update", "/bin/true"] });
  try {
    for (const fontSize of ["18", "20", "24"]) {
      const view = await openPage(offering, { viewport: { width: 360, height: 480 } });
      const { page } = view;
      try {
        await page.addInitScript((f) => localStorage.setItem("orvalesk.font-size", f), fontSize);
        await page.goto(`${offering.pagesAddress}/index.html`);
        const dialog = page.locator("dialog.update-dialog");
        await dialog.waitFor();
        const { dialog: box, window, sideways } = await dialog.evaluate(fit);
        assert.ok(box.left >= 0 && box.top >= 0 && box.right <= window.width && box.bottom <= window.height, `${fontSize} px: ${JSON.stringify(box)}`);
        assert.ok(sideways <= 0, `${fontSize} px: the panel scrolls ${sideways} px sideways`);
        assert.deepEqual(await page.evaluate(brokenWords), [], `${fontSize} px`);
        let first = null;
        let round = false;
        for (let i = 0; i < 20 && !round; i += 1) {
          await page.keyboard.press("Tab");
          const focus = await page.evaluate(focusShown);
          assert.ok(focus?.inside && focus.shown, `${fontSize} px, Tab ${i + 1}: ${JSON.stringify(focus)}`);
          if (first === null) first = focus.key;
          else round = focus.key === first;
        }
        assert.ok(round, `${fontSize} px: Tab does not come round`);
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "hidden" });
        assert.deepEqual(await view.violations(), []);
      } finally {
        await view.close();
      }
    }
  } finally {
    await offering.stop();
  }
});
