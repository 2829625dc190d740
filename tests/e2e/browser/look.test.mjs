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

/** Signs in with the sidebar pinned open, at `size` and interface size `fontSize`. */
async function workspace(options = {}) {
  const view = await openPage(env, { answers, viewport: options.size ?? { width: 1366, height: 768 } });
  await view.page.addInitScript(
    ([font, theme]) => {
      localStorage.setItem("orvalesk.sidebar_collapsed", "false");
      if (font) localStorage.setItem("orvalesk.font-size", font);
      if (theme) localStorage.setItem("orvalesk.theme", theme);
    },
    [options.fontSize ?? "", options.theme ?? ""],
  );
  await signIn(view, env.pagesAddress);
  return view;
}

const openDialogs = {
  async storage(page) {
    await page.evaluate(() => (window.location.hash = "#settings"));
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
    await page.evaluate(() => (window.location.hash = "#catalog"));
    await page.locator(".catalog-card", { hasText: "物理虚拟实验室" }).locator(".rsc-action__main", { hasText: "下载安装" }).click();
    await page.locator("dialog.install-dialog .install-dialog__drive").first().waitFor();
    return page.locator("dialog.install-dialog");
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
  const close = [...dialog.querySelectorAll("button")].find((b) => /关闭|取消/.test(b.getAttribute("aria-label") ?? b.textContent));
  return {
    dialog: box(dialog),
    window: { width: innerWidth, height: innerHeight },
    sideways: panel.scrollWidth - panel.clientWidth,
    close: close ? box(close) : null,
  };
}

test("every dialog fits the window, panel and close button included, at the window's sizes and 120 %", async () => {
  for (const [size, fontSize] of [
    [{ width: 1920, height: 1080 }, "20"],
    [{ width: 1366, height: 768 }, "20"],
    [{ width: 1024, height: 640 }, "24"],
  ]) {
    const view = await workspace({ size, fontSize });
    try {
      for (const [name, open] of Object.entries(openDialogs)) {
        const dialog = await open(view.page);
        const { dialog: box, window, sideways, close } = await dialog.evaluate(fit);
        const where = `${name} at ${size.width}x${size.height}, ${fontSize} px`;
        assert.ok(box.left >= 0 && box.top >= 0 && box.right <= window.width && box.bottom <= window.height, `${where}: ${JSON.stringify(box)}`);
        assert.ok(sideways <= 0, `${where}: the panel scrolls ${sideways} px sideways`);
        assert.ok(close && close.left >= box.left && close.right <= box.right && close.top >= box.top, `${where}: close ${JSON.stringify(close)}`);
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

// Whether the element that has the focus draws a ring: its own outline, or the one of the box that frames
// a search field.
function focusShown() {
  const element = document.activeElement;
  if (!element || element === document.body) return null;
  const ring = (e) => {
    const style = getComputedStyle(e);
    return style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2;
  };
  const framed = element.closest(".catalog__search, .catalog-panel__search");
  const label = element.getAttribute("aria-label") || element.textContent.trim().slice(0, 16) || element.className;
  return { label: `${element.tagName} ${label}`, shown: ring(element) || (framed !== null && ring(framed)) };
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
// it, transparent layers composited; text over pictures is left out.
function buttonContrasts() {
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
  const faded = (element) => {
    for (let e = element; e; e = e.parentElement) if (Number(getComputedStyle(e).opacity) < 1) return true;
    return false;
  };
  const low = [];
  for (const control of document.querySelectorAll("button, a, [role=button], [role=tab]")) {
    if (control.disabled || !control.checkVisibility()) continue;
    const holders = [control, ...control.querySelectorAll("*")].filter(
      (e) => e.checkVisibility() && [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== ""),
    );
    for (const holder of holders) {
      const background = behind(holder);
      if (!background || faded(holder)) continue;
      const text = over(parse(getComputedStyle(holder).color), background);
      const [light, dark] = [luminance(text), luminance(background)].sort((a, b) => b - a);
      const ratio = (light + 0.05) / (dark + 0.05);
      if (ratio < 4.5) low.push(`${ratio.toFixed(2)} «${holder.textContent.trim().slice(0, 24)}» (${control.className})`);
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
