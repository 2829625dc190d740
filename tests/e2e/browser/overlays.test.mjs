// The workspace's overlays and frame in Chromium: toasts (stacking, pausing under the pointer), the
// confirmation host, the command palette over the simulator's catalog with each game's status chip, the refresh key, the theme reveal
// through view transitions, and the close flow with the signed-in user's download.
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

const toast = (page, message, tone = "info") =>
  page.evaluate(([m, t]) => window.dispatchEvent(new CustomEvent("orvalesk:toast", { detail: { message: m, tone: t } })), [
    message,
    tone,
  ]);

test("toasts keep the three newest and pause under the pointer; a replaced confirmation answers false", async () => {
  const view = await openPage(env);
  const { page } = view;
  try {
    await page.clock.install();
    await signIn(view, env.pagesAddress);
    for (const message of ["一", "二", "三", "四"]) await toast(page, message);
    await page.waitForFunction(() => document.querySelectorAll(".toast").length === 3);
    assert.deepEqual(await page.locator(".toast__message").allTextContents(), ["二", "三", "四"]);
    await page.clock.fastForward(10_000);
    await page.waitForFunction(() => document.querySelectorAll(".toast").length === 0);

    await toast(page, "停留", "success");
    await page.locator(".toast").hover();
    await page.clock.fastForward(10_000);
    assert.equal(await page.locator(".toast").count(), 1);
    await page.mouse.move(5, 700);
    await page.clock.fastForward(2_000);
    await page.waitForFunction(() => document.querySelectorAll(".toast").length === 0);

    // Two requests at once: the first is answered false when the second replaces it.
    await page.evaluate(() => {
      window.answers = [];
      for (const title of ["第一个", "第二个"]) {
        window.dispatchEvent(
          new CustomEvent("orvalesk:confirm", {
            detail: { options: { title, message: "确认吗？" }, resolve: (answer) => window.answers.push([title, answer]) },
          }),
        );
      }
    });
    const dialog = page.locator(".confirm-dialog");
    await dialog.getByText("第二个").waitFor();
    await dialog.getByRole("button", { name: "确定" }).click();
    await page.waitForFunction(() => window.answers.length === 2);
    assert.deepEqual(await page.evaluate(() => window.answers), [
      ["第一个", false],
      ["第二个", true],
    ]);
    await page.evaluate(() =>
      window.dispatchEvent(
        new CustomEvent("orvalesk:confirm", {
          detail: { options: { title: "第三个", message: "" }, resolve: (answer) => window.answers.push(["第三个", answer]) },
        }),
      ),
    );
    await dialog.getByText("第三个").waitFor();
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => window.answers.length === 3);
    assert.deepEqual((await page.evaluate(() => window.answers))[2], ["第三个", false]);
    assert.deepEqual(await view.violations(), []);
  } finally {
    await view.close();
  }
});

test("the command palette finds pages and the simulator's games; F5 refreshes data without reloading", async () => {
  const view = await openPage(env);
  const { page } = view;
  try {
    await signIn(view, env.pagesAddress);
    await page.keyboard.press("Control+k");
    const input = page.locator(".palette__input");
    await input.waitFor();
    // Every game of the simulator's catalog but the hidden one, each with the chip of its state: a release
    // to download, none yet, a right that expired, a game offered only as a product, a web course.
    const chips = {
      物理虚拟实验室: "可下载",
      化学安全实训: "暂无版本",
      生物显微观察: "未开通",
      发动机装配仿真: "未开通",
      在线电路实训: "在线实训",
    };
    for (const [name, chip] of Object.entries(chips)) {
      await page.locator(".palette__entry", { hasText: name }).locator(".status-chip", { hasText: chip }).waitFor();
    }
    assert.equal(await page.locator(".palette__entry", { hasText: "内部测试实验" }).count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement?.className), "palette__input");
    await input.fill("下载");
    const pages = page.getByRole("group", { name: "页面快捷入口" });
    assert.equal(await pages.locator(".palette__name").first().textContent(), "下载中心");
    assert.ok((await page.locator(".palette__name").allTextContents()).includes("打开下载管理"));
    await page.keyboard.press("Enter");
    await page.locator(".title-bar__title", { hasText: "下载中心" }).waitFor();

    await page.keyboard.press("Control+k");
    await input.fill("没有这种课");
    await page.locator(".palette__empty", { hasText: "没有匹配“没有这种课”的结果" }).waitFor();
    await input.fill("物理");
    await page.locator(".palette__entry", { hasText: "物理虚拟实验室" }).waitFor();
    await page.keyboard.press("Enter");
    await page.locator(".title-bar__title", { hasText: "资源详情" }).waitFor();
    assert.match(page.url(), /#\/?resource\/demo-physics-lab$/);

    await page.evaluate(() => (window.notReloaded = true));
    await page.keyboard.press("F5");
    await page.locator(".toast__message", { hasText: "正在刷新数据..." }).waitFor();
    await page.keyboard.press("Control+r");
    assert.equal(await page.evaluate(() => window.notReloaded), true);

    // The theme switch plays its reveal as a view transition, and leaves no marker behind.
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "light");
    await page.getByRole("button", { name: "切换到深色主题" }).click();
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    await page.waitForFunction(() => !("themeReveal" in document.documentElement.dataset));
    assert.equal(await page.evaluate(() => localStorage.getItem("orvalesk.theme")), "dark");
    assert.deepEqual(await view.violations(), []);
  } finally {
    await view.close();
  }
});

test("a game's chip follows the launcher's download events of its current release only", async () => {
  const view = await openPage(env);
  const { page } = view;
  try {
    await signIn(view, env.pagesAddress);
    const task = (releaseId, state, gameId = "demo-physics-lab") => {
      const fields = { gameId, scope: "release", ownerId: releaseId, resourceId: "installer" };
      const taskId = createHash("sha256")
        .update([demo.userId, fields.gameId, fields.scope, fields.ownerId, fields.resourceId].join("\0"))
        .digest("hex");
      return { taskId, releaseId, state, totalBytes: 100, downloadedBytes: 100, ...fields };
    };
    await page.keyboard.press("Control+k");
    await page.locator(".palette__input").fill("物理虚拟实验室");
    const chip = page.locator(".palette__entry", { hasText: "物理虚拟实验室" }).locator(".status-chip");
    await chip.getByText("可下载").waitFor();
    // The installer of an older release is no reason to offer an install of the current one.
    await view.emit("download-task-state", { task: task("rel-2023.9", "completed") });
    // A paused task of another game: once the badge counts it, the owners of both tasks are worked out.
    await view.emit("download-task-state", { task: task("content-1", "paused", "demo-chem-course") });
    await page.locator(".sidebar__badge", { hasText: "1" }).waitFor({ state: "attached" });
    assert.equal(await chip.textContent(), "可下载");
    // A download of the current release says what it does: it waits paused, then it moves.
    const current = task("rel-2024.1", "paused");
    await view.emit("download-task-state", { task: current });
    await chip.getByText("已暂停").waitFor();
    await view.emit("download-task-state", { task: { ...current, state: "downloading" } });
    await chip.getByText("下载中").waitFor();
    await view.emit("download-task-state", { task: { ...current, state: "completed" } });
    await chip.getByText("已下载").waitFor();
    assert.deepEqual(await view.violations(), []);
  } finally {
    await view.close();
  }
});

test("closing with the user's paused download asks first; a remembered tray choice hides without asking", async () => {
  const view = await openPage(env, { settings: { closeAction: "exit" } });
  const { page } = view;
  try {
    await signIn(view, env.pagesAddress);
    const task = (userId) => {
      const fields = { gameId: "demo-physics-lab", scope: "release", ownerId: "rel-2024.1", resourceId: "installer" };
      const id = createHash("sha256")
        .update([userId, fields.gameId, fields.scope, fields.ownerId, fields.resourceId].join("\0"))
        .digest("hex");
      return { taskId: id, releaseId: fields.ownerId, state: "paused", totalBytes: 100, downloadedBytes: 10, ...fields };
    };
    // Another user's download still reports after that user left; only this user's counts.
    await view.emit("download-task-state", { task: task("u-student01") });
    await view.emit("download-task-state", { task: task(demo.userId) });
    await page.locator(".sidebar__badge").waitFor({ state: "attached" });
    assert.equal(await page.locator(".sidebar__badge").textContent(), "1");

    await page.getByRole("button", { name: "关闭窗口" }).click();
    const dialog = page.locator(".close-dialog");
    await dialog.locator(".close-dialog__banner", { hasText: "当前有 1 项资源正在下载，退出将暂停进度" }).waitFor();
    assert.equal(await dialog.getByRole("radio", { name: /直接退出客户端/ }).isChecked(), true);
    await page.keyboard.press("ArrowUp");
    assert.equal(await dialog.getByRole("radio", { name: /最小化到系统托盘/ }).isChecked(), true);
    await dialog.getByRole("checkbox").check();
    await dialog.getByRole("button", { name: "确定" }).click();
    await page.locator(".toast__message", { hasText: "已最小化至系统托盘，应用仍在后台运行" }).waitFor();
    const calls = await view.calls();
    assert.equal(calls.findLast((c) => c.name === "save_device_settings").args.settings.closeAction, "tray");
    assert.equal(calls.filter((c) => c.name === "close_window").length, 0);

    // The launcher's own close request now goes straight to the tray.
    const hidden = calls.filter((c) => c.name === "hide_to_tray").length;
    await view.emit("launcher:close-requested", null);
    await page.waitForFunction((n) => window.__test.calls.filter((c) => c.name === "hide_to_tray").length === n + 1, hidden);
    assert.equal(await dialog.locator(".close-dialog__content").count(), 0);
    assert.deepEqual(await view.violations(), []);
  } finally {
    await view.close();
  }
});

test("the title bar narrows its search at 1199 pixels and keeps only icons at 1023", async () => {
  const view = await openPage(env);
  const { page } = view;
  try {
    await signIn(view, env.pagesAddress);
    const shown = (selector) => page.locator(selector).isVisible();
    const searchWidth = () => page.locator(".title-bar__search").evaluate((e) => e.getBoundingClientRect().width);
    assert.equal(await shown(".title-bar__search-hint"), true);
    await page.setViewportSize({ width: 1199, height: 780 });
    await page.waitForFunction(() => getComputedStyle(document.querySelector(".title-bar__search-hint")).display === "none");
    assert.ok((await searchWidth()) <= 300);
    assert.equal(await shown(".title-bar__search-text"), true);
    await page.setViewportSize({ width: 1023, height: 780 });
    await page.waitForFunction(() => document.querySelector(".title-bar__search").getBoundingClientRect().width === 44);
    assert.equal(await shown(".title-bar__search-text"), false);
    assert.equal(await shown(".title-bar__status-text"), false);
    assert.deepEqual(await view.violations(), []);
  } finally {
    await view.close();
  }
});
