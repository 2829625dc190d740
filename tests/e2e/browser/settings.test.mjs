// The settings page, the storage dialog and the announcements in Chromium against the simulator: the
// master-detail layout, the storage dialog's drives and space bar, the display name change with its entity
// tag, the preference upload, and the bell and announcements page over the simulator's mixed answer.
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

const GiB = 1024 ** 3;
const storageAnswers = {
  get_cache_stats: { downloadTemporaryBytes: 3 * 1024 ** 2, resourceCacheBytes: 0 },
  get_installed_applications_storage: [
    { gameId: "demo-physics-lab", releaseId: "r1", installedVersion: "1.0.0", installLocation: "/data/apps/physics", driveLetter: "/data", sizeBytes: 10 * GiB },
  ],
  get_system_drives: [
    { driveLetter: "/", volumeName: "系统盘", isSystem: true, availableBytes: 0, totalBytes: 0, isDefaultInstallDir: false, defaultBasePath: "/opt/apps" },
    { driveLetter: "/data", volumeName: "数据盘", isSystem: false, availableBytes: 50 * GiB, totalBytes: 100 * GiB, isDefaultInstallDir: true, defaultBasePath: "/data/apps" },
  ],
};

test("settings: two columns, the storage dialog with its space bar, the profile and the preference upload", async () => {
  const view = await openPage(env, { answers: storageAnswers });
  const { page } = view;
  try {
    await signIn(view, env.pagesAddress);
    await page.evaluate(() => (window.location.hash = "#settings"));
    const nav = page.locator(".settings-nav");
    const detail = page.locator(".settings-detail");
    await detail.locator(".settings-detail__title", { hasText: "个人资料与组织身份" }).waitFor();
    const [navBox, detailBox] = [await nav.boundingBox(), await detail.boundingBox()];
    assert.ok(navBox.x + navBox.width <= detailBox.x, "the list stands left of the detail");

    // The display name goes out with the profile's entity tag and reaches the user card.
    const input = page.getByLabel("显示名称");
    await page.waitForFunction(() => !document.querySelector('input[aria-label="显示名称"]').disabled);
    await input.fill("李明老师");
    await page.getByRole("button", { name: "保存" }).click();
    await page.getByText("显示名称已成功保存。").waitFor();
    const [patch] = await env.simulator.waitForRequests("/api/me");
    assert.ok(
      (await env.simulator.requests("/api/me")).some((r) => r.method === "PATCH" && r.status === 200),
      `PATCH answered: ${JSON.stringify(patch)}`,
    );
    await page.waitForFunction(() => document.querySelector(".sidebar__user-name")?.textContent === "李明老师");

    // The storage section and its dialog.
    await nav.getByRole("button", { name: "存储与缓存" }).click();
    await page.getByText("已安装 1 款应用 (10 GB)").waitFor();
    await page.getByRole("button", { name: "清理所选缓存 (3.0 MB)" }).waitFor();
    await page.getByRole("button", { name: "管理空间" }).click();
    const dialog = page.locator("dialog.storage-dialog");
    await dialog.locator(".drive-tab--on", { hasText: "数据盘 (/data)" }).waitFor();
    const segments = dialog.locator(".space-bar__segment");
    assert.deepEqual(
      await segments.evaluateAll((list) => list.map((s) => s.dataset.hint)),
      ["应用资源: 10 GB (10.0%)", "系统与其他文件: 40 GB (40.0%)", "可用空间: 50 GB (50.0%)"],
    );
    // Layout sizes (offsetWidth), which the dialog's entrance animation does not scale.
    const [barWidth, ...widths] = await dialog
      .locator(".space-bar")
      .evaluate((bar) => [bar.offsetWidth, ...[...bar.children].map((segment) => segment.offsetWidth)]);
    const filled = widths.reduce((a, b) => a + b, 0);
    assert.ok(Math.abs(filled - barWidth) <= 2, `the segments fill the bar: ${widths} of ${barWidth}`);
    assert.equal(await dialog.locator(".app-card__name").textContent(), "物理虚拟实验室");
    await dialog.getByRole("tab", { name: /系统盘/ }).click();
    assert.equal(await segments.count(), 0, "a drive of 0 bytes draws no segment");
    await dialog.getByText("当前驱动器未安装任何应用资源").waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });

    // The preference upload reaches the platform and sets the last synchronisation time.
    await nav.getByRole("button", { name: "偏好同步" }).click();
    await page.getByRole("button", { name: "立即同步" }).click();
    await page.getByText(/^已同步本地偏好至云端 \(.+\)。$/).waitFor();
    const [put] = (await env.simulator.requests("/api/me/preferences")).filter((r) => r.method === "PUT");
    assert.equal(put.status, 200);
    assert.equal(JSON.parse(put.body).language, "zh-CN");
    await page.getByRole("button", { name: "拉取" }).click();
    await page.getByText(/^已从云端拉取并应用个人偏好/).waitFor();

    assert.deepEqual(await view.violations(), []);
  } finally {
    await view.close();
  }
});

test("announcements: the bell counts the current ones of both shapes, the page groups them and opens one", async () => {
  const view = await openPage(env);
  const { page } = view;
  try {
    await signIn(view, env.pagesAddress, demo);
    const bell = page.locator(".bell");
    await page.locator(".bell__badge", { hasText: "3" }).waitFor();
    assert.equal(await bell.getAttribute("aria-label"), "平台通知与动态 (3 条未读)");
    await bell.click();
    const modal = page.locator("dialog.bell-modal");
    assert.deepEqual(await modal.locator(".notice-card__title").allTextContents(), [
      "平台寒假期间服务安排",
      "物理实验室虚拟仿真上线新版",
      "系统维护通知",
    ]);
    // Tab reaches every control of the list, the way to the related course included, and a focused
    // notice shows its whole ring inside the list that scrolls.
    const reached = [];
    for (let i = 0; i < 12; i += 1) {
      await page.keyboard.press("Tab");
      const focus = await page.evaluate(() => {
        const element = document.activeElement;
        const style = getComputedStyle(element);
        const ring = Math.max(0, parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset));
        const box = element.getBoundingClientRect();
        const list = element.closest(".bell-modal__body")?.getBoundingClientRect();
        const inside = !list || (box.top - ring >= list.top && box.bottom + ring <= list.bottom && box.left - ring >= list.left && box.right + ring <= list.right);
        return { label: element.textContent.trim().slice(0, 12), inside };
      });
      reached.push(focus.label);
      assert.ok(focus.inside, `the ring of «${focus.label}» leaves the list`);
    }
    assert.ok(reached.includes("直达关联课程"), reached.join(" | "));
    await modal.getByRole("button", { name: "全部标记为已读" }).click();
    await page.locator(".bell__badge").waitFor({ state: "detached" });
    await modal.getByRole("button", { name: "查看全部公告 →" }).click();

    await page.locator(".title-bar__title", { hasText: "公告" }).waitFor();
    await page.locator(".announcement-group__month").first().waitFor();
    assert.deepEqual(await page.locator(".announcement-group__month").allTextContents(), ["2026年1月", "2026年2月", "2026年3月"]);
    await page.locator(".announcement-card__main", { hasText: "系统维护通知" }).click();
    const detail = page.locator("dialog.announcement-detail");
    await detail.getByText("本周六 02:00-04:00 进行例行维护，期间下载服务可能短暂中断。").waitFor();
    await detail.getByRole("button", { name: "关闭" }).click();
    await detail.waitFor({ state: "hidden" });
    assert.deepEqual(await view.violations(), []);
  } finally {
    await view.close();
  }
});
