// How the pages look and answer the keyboard in Chromium, at the window's sizes and interface sizes: every
// dialog fits the window, the title bar and the sidebar hold at small windows and at 120 %, a message wraps
// the path it names inside its box, every control shows its keyboard focus, and the text of every button,
// and the small and greyed texts and the fields' placeholders measured on the screen's pixels, read at 4.5:1
// in both themes.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { demo, openPage, signIn, startEnvironment } from "./harness.mjs";
import {
  answers,
  buttonContrasts,
  dateFieldsDrawn,
  fit,
  focusShown,
  messageFit,
  openDialogs,
  pixelContrasts,
  placeholderLooks,
  show,
  stage,
  task,
  unnamedIconButtons,
  workspace as signedIn,
} from "./look.mjs";

let env;
before(async () => {
  env = await startEnvironment();
});
after(async () => {
  await env?.stop();
});

const workspace = (options) => signedIn(env, options);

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

      // The avatar lies whole in its card, pinned open and on the rail (Ctrl+B), which clips what leaves it.
      const { page } = view;
      for (const state of ["open", "rail"]) {
        if (state === "rail") {
          await page.mouse.move(size.width / 2, size.height / 2);
          await page.keyboard.press("Control+b");
          await page.locator(".sidebar--rail").waitFor();
        }
        const avatar = await page.evaluate(async () => {
          const moves = document.getAnimations().filter((animation) => animation instanceof CSSTransition);
          await Promise.all(moves.map((animation) => animation.finished.catch(() => {})));
          const box = (selector) => document.querySelector(selector).getBoundingClientRect();
          const [avatar, card] = [box(".sidebar__avatar"), box(".sidebar__user-card")];
          return { left: avatar.left - card.left, right: card.right - avatar.right };
        });
        assert.ok(avatar.left >= -0.5 && avatar.right >= -0.5, `${where}, ${state}: the avatar is cut ${JSON.stringify(avatar)}`);
      }
    } finally {
      await view.close();
    }
  }
});

// A path with a folder name wider than the window and no break opportunity in it (the engines break a path
// after its slashes and hyphens), in each message that names one, as the launcher words it.
const longPath = `/home/teacher/.local/share/cn.orvalesk.launcher/applications/demo-physics-lab/${"PhysicsLabSimulationAssets".repeat(8)}/unins000.exe`;
const denied = `Permission denied (os error 13)：${longPath}`;
const folderRow = (page) => page.locator('.folder-row[data-folder="downloadDirectory"]');
const messagePlaces = [
  {
    name: "the application's action line",
    async show(page) {
      await show(page, "#resource/demo-physics-lab");
      await page.locator(".detail-banner .rsc-action__main", { hasText: "开始学习" }).click();
    },
    message: ".detail-banner .rsc-action__error",
    box: ".detail-profile",
  },
  {
    name: "an application card's action line",
    async show(page) {
      await show(page, "#catalog");
      await page.locator(".catalog-card", { hasText: "光学虚拟实验" }).locator(".rsc-action__main", { hasText: "下载安装" }).click();
    },
    message: ".catalog-card .rsc-action__error",
    box: ".catalog-card",
  },
  {
    name: "the downloads banner",
    async show(page) {
      await show(page, "#downloads");
      await page.getByRole("button", { name: "打开下载目录" }).click();
    },
    message: ".downloads > .window-error",
    box: ".downloads",
  },
  {
    name: "a toast",
    async show(page) {
      await show(page, "#settings");
      await page.locator(".settings-nav").getByRole("button", { name: "存储与缓存" }).click();
      await folderRow(page).getByRole("button", { name: "打开", exact: true }).click();
    },
    message: ".toast__message",
    box: ".toast",
  },
  {
    name: "a settings message",
    async show(page) {
      await folderRow(page).getByRole("button", { name: /^更改/ }).click();
    },
    message: ".settings-message--error",
    box: ".settings-card",
  },
  {
    name: "a dialog's error line",
    async show(page) {
      await show(page, "#resource/demo-physics-lab/operations");
    },
    message: "dialog.detail-workspace .detail-ops__error",
    box: "dialog.detail-workspace",
  },
];

test("a message that names a long path wraps it inside its box and the window, in both themes, at small windows and 120 %", async () => {
  const size = { width: 1024, height: 640 };
  const installed = { gameId: "demo-physics-lab", releaseId: "rel-2024.1", installedVersion: "1.0.0", verifiedAt: 1, rollbackAvailable: false };
  const failed = ["launch_installed_game", "get_system_drives", "open_download_directory", "open_local_directory", "select_settings_directory", "get_operation_records"];
  for (const [fontSize, theme] of [["20", "light"], ["20", "dark"], ["24", "light"], ["24", "dark"]]) {
    const view = await workspace({
      size,
      fontSize,
      theme,
      answers: { get_local_resource_snapshot: { downloads: [], installations: [installed], launches: [], runningGameIds: [] } },
      failing: Object.fromEntries(failed.map((name) => [name, denied])),
    });
    try {
      const outside = [];
      for (const place of messagePlaces) {
        await place.show(view.page);
        // The newest: an action that fails may tell it in a toast too.
        const message = view.page.locator(place.message, { hasText: longPath }).last();
        await message.waitFor();
        const { text, message: line, box, window } = await message.evaluate(messageFit, place.box);
        const within = (inner, outer) => inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5;
        for (const [inner, outer, what] of [[text, line, "text in its line"], [line, box, "line in its box"], [box, window, "box in the window"]]) {
          if (!within(inner, outer)) outside.push(`${place.name}, ${what}: ${JSON.stringify({ inner, outer })}`);
        }
      }
      assert.deepEqual(outside, [], `${size.width}x${size.height}, ${fontSize} px, ${theme}`);
      assert.deepEqual(await view.violations(), []);
    } finally {
      await view.close();
    }
  }
});

test("every button that shows no word has a name and a hint", async () => {
  const view = await workspace({ size: { width: 1366, height: 768 } });
  const { page } = view;
  try {
    const missing = [];
    const check = async (where) => missing.push(...(await page.evaluate(unnamedIconButtons)).map((line) => `${where}: ${line}`));
    await stage(view);
    // A completed group of two, whose components each have their delete button.
    await view.emit("download-task-state", { task: task("demo-physics-lab", "completed", 1000) });
    await view.emit("download-task-state", { task: task("demo-physics-lab", "completed", 1000, "patch-1") });
    await check("home");
    await show(page, "#catalog");
    await page.locator(".catalog__search input").fill("物理");
    // The category panel starts collapsed; Ctrl+] pins it open.
    await page.keyboard.press("Control+BracketRight");
    await page.locator(".catalog-panel__search input").fill("物理");
    await check("catalog");
    await show(page, "#downloads");
    await page.getByRole("button", { name: "组件" }).click();
    await check("downloads");
    // The application's page: its back and refresh buttons, and "⋯" beside its action.
    await show(page, "#resource/demo-physics-lab");
    await page.locator(".detail-banner .rsc-action__more-button").waitFor();
    await check("resource");
    await show(page, "#settings");
    await page.locator(".settings-nav input").fill("存储");
    await check("settings");
    const storage = await openDialogs.storage(page);
    await check("storage dialog");
    await page.keyboard.press("Escape");
    await storage.waitFor({ state: "hidden" });
    assert.deepEqual(missing, []);
  } finally {
    await view.close();
  }
});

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

test("the text of every button, placeholder and date reads at 4.5:1 or better in both themes", async () => {
  for (const theme of ["light", "dark"]) {
    const view = await openPage(env, { answers });
    const { page } = view;
    try {
      await page.addInitScript((t) => localStorage.setItem("orvalesk.theme", t), theme);
      const low = [];
      const look = async (where) => low.push(...(await page.evaluate(buttonContrasts)).map((line) => `${theme} ${where}: ${line}`));
      const placeholders = async (where, selector) =>
        low.push(...(await placeholderLooks(page, selector)).map((line) => `${theme} ${where} placeholder: ${line}`));
      await page.goto(`${env.pagesAddress}/index.html`);
      await page.waitForFunction(() => !document.querySelector(".login-form button[type=submit]").disabled);
      await look("login");
      await placeholders("login", ".login-form input[name=account], .login-form input[name=password]");
      await signIn(view, env.pagesAddress);
      // A state, not an action: the disabled button that tells what the download centre's application does.
      await view.emit("download-task-state", { task: task("demo-physics-lab", "completed", 1000) });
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
      // Small and greyed texts, on the cards of a right in force and of one that expired.
      const cardsLow = await pixelContrasts(page, ".catalog-card .status-chip, .catalog-card__lock, .catalog-card__version");
      low.push(...cardsLow.map((line) => `${theme} catalog cards: ${line}`));
      // The category panel starts collapsed; Ctrl+] pins it open.
      await page.keyboard.press("Control+BracketRight");
      await page.locator(".catalog-panel__search input").waitFor();
      await placeholders("catalog", ".catalog__search input, .catalog-panel__search input");
      await openDialogs.palette(page);
      await placeholders("palette", ".palette__input");
      await page.keyboard.press("Escape");
      await page.locator("dialog.palette").waitFor({ state: "hidden" });
      await page.evaluate(() => (window.location.hash = "#resource/demo-physics-lab"));
      await page.locator(".detail-banner").waitFor();
      await look("resource");
      // The records' date filter, empty and with a date. An empty date shows its separators alone: the
      // engines fill its year, month and day with a placeholder (WebKit with today's digits), which would
      // read as a date chosen.
      await page.evaluate(() => (window.location.hash = "#resource/demo-physics-lab/operations"));
      const dateFields = ".detail-ops__filters input[type=date]";
      const dates = page.locator(dateFields);
      await dates.first().waitFor();
      low.push(...(await pixelContrasts(page, dateFields)).map((line) => `${theme} records' dates: ${line}`));
      low.push(...(await dateFieldsDrawn(page, dateFields)).map((line) => `${theme} records' empty date shows its fields: ${line}`));
      await dates.first().fill("2026-03-01");
      low.push(...(await pixelContrasts(page, dateFields)).map((line) => `${theme} records' dates set: ${line}`));
      assert.deepEqual(await dateFieldsDrawn(page, dateFields), ["0: 2026-03-01"], `${theme}: a date chosen shows`);
      await page.keyboard.press("Escape");
      await page.locator("dialog.detail-workspace").waitFor({ state: "hidden" });
      // A right that expired: the disabled button is the one word on why, so it reads at 3:1 at least.
      await page.evaluate(() => (window.location.hash = "#resource/demo-bio-lab"));
      await page.locator(".detail-banner__locked").waitFor();
      const locked = await page.evaluate(buttonContrasts, { selector: ".detail-banner__locked", minimum: 3, disabled: true });
      low.push(...locked.map((line) => `${theme} locked resource: ${line}`));
      await look("locked resource");
      for (const [gameId, state] of [["demo-chem-course", "downloading"], ["demo-bio-scope", "paused"], ["demo-engine", "completed"], ["demo-circuit", "cancelled"]]) {
        await view.emit("download-task-state", { task: task(gameId, state, state === "completed" ? 1000 : 300) });
      }
      await view.emit("process-state", { gameId: "demo-physics-lab", running: true, launch: null });
      await page.evaluate(() => (window.location.hash = "#downloads"));
      await page.locator(".downloads-done").first().waitFor();
      await look("downloads");
      const running = page.locator(".downloads-done", { hasText: "物理虚拟实验室" }).locator(".hint-holder");
      assert.equal(await running.getAttribute("data-hint"), "资源正在运行中，已防止重复启动");
      const runningLow = await page.evaluate(buttonContrasts, { selector: ".downloads-done .hint-holder button", disabled: true });
      low.push(...runningLow.map((line) => `${theme} downloads running: ${line}`));
      // The same state on the application's own page.
      await page.evaluate(() => (window.location.hash = "#resource/demo-physics-lab"));
      await page.locator(".detail-banner .rsc-action__main:disabled", { hasText: "正在运行" }).waitFor();
      const barLow = await page.evaluate(buttonContrasts, { selector: ".detail-banner .rsc-action__main", disabled: true });
      low.push(...barLow.map((line) => `${theme} resource running: ${line}`));
      await view.emit("process-state", { gameId: "demo-physics-lab", running: false, launch: null });
      await page.evaluate(() => (window.location.hash = "#settings"));
      await placeholders("settings", ".settings-nav input");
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
    // The login button while the workspace opens: disabled, and its label the one word on what it waits for.
    const opening = await openPage(env, { answers, hanging: ["transition_to_main"] });
    try {
      await opening.page.addInitScript((t) => localStorage.setItem("orvalesk.theme", t), theme);
      await opening.page.goto(`${env.pagesAddress}/index.html`);
      await opening.page.waitForFunction(() => !document.querySelector(".login-form button[type=submit]").disabled);
      await opening.page.locator(".login-form input[name=account]").fill(demo.account);
      await opening.page.locator(".login-form input[name=password]").fill(demo.password);
      await opening.page.locator(".login-form button[type=submit]").click();
      await opening.page.locator(".login-form__submit", { hasText: "正在打开工作台…" }).waitFor();
      assert.deepEqual(await opening.page.evaluate(buttonContrasts, { selector: ".login-form__submit", disabled: true }), [], theme);
    } finally {
      await opening.close();
    }
  }
});
