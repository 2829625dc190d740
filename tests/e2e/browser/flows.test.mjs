// The catalog, the install dialog, the downloads page and the resource detail in Chromium against the
// simulator's demonstration data: layouts, the search's route, where a click on a card opens it, the
// dialog's free-space rule and what a confirmed first download stores and sends.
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

const GB = 1024 ** 3;
const drives = [
  { driveLetter: "/", volumeName: "系统", availableBytes: 1024, totalBytes: 100 * GB, isSystem: true, isDefaultInstallDir: true, defaultBasePath: "/home/u/.local/share/cn.orvalesk.launcher/applications" },
  { driveLetter: "/data", volumeName: "数据盘", availableBytes: 80 * GB, totalBytes: 200 * GB, isSystem: false, isDefaultInstallDir: false, defaultBasePath: "/data/cn.orvalesk.launcher/applications" },
];

function taskId(userId, gameId, scope, ownerId, resourceId) {
  return createHash("sha256").update([userId, gameId, scope, ownerId, resourceId].join("\0")).digest("hex");
}

test("the catalog searches through its route and a first download goes through the install dialog", async () => {
  const started = {
    taskId: taskId(demo.userId, "demo-physics-lab", "release", "rel-2024.1", "installer"),
    gameId: "demo-physics-lab",
    releaseId: "rel-2024.1",
    resourceId: "installer",
    state: "queued",
    totalBytes: 0,
    downloadedBytes: 0,
    scope: "release",
    ownerId: "rel-2024.1",
  };
  const view = await openPage(env, {
    answers: { get_system_drives: drives, ensure_install_directory: "/data/cn.orvalesk.launcher/applications", start_download: started },
  });
  const { page } = view;
  try {
    await signIn(view, env.pagesAddress);
    await page.evaluate(() => (window.location.hash = "#catalog"));
    await page.locator(".catalog-card", { hasText: "物理虚拟实验室" }).waitFor();
    await page.locator(".catalog__search input").fill("化学");
    await page.waitForFunction(() => window.location.hash === `#catalog?query=${encodeURIComponent("化学")}`);
    assert.deepEqual(await page.locator(".catalog-card__name").allTextContents(), ["化学安全实训"]);
    await page.locator(".catalog__search input").fill("");
    await page.waitForFunction(() => window.location.hash === "#catalog");

    const card = page.locator(".catalog-card", { hasText: "物理虚拟实验室" });
    await card.locator(".rsc-action__main", { hasText: "下载安装" }).click();
    const dialog = page.locator("dialog.install-dialog");
    await dialog.waitFor();
    // The system drive is the install drive but has too little room: the start stays disabled.
    await dialog.locator(".install-dialog__alert").waitFor();
    assert.equal(await dialog.locator("button", { hasText: "开始安装" }).isDisabled(), true);
    assert.equal(await dialog.locator(".install-dialog__path").textContent(), "/home/u/.local/share/cn.orvalesk.launcher/applications/demo-physics-lab");
    assert.equal(await dialog.locator("text=在桌面创建快捷方式").count(), 0);

    await dialog.locator(".install-dialog__drive", { hasText: "数据盘" }).click();
    assert.equal(await dialog.locator(".install-dialog__alert").count(), 0);
    assert.equal(await dialog.locator(".install-dialog__path").textContent(), "/data/cn.orvalesk.launcher/applications/demo-physics-lab");
    assert.equal(await dialog.locator(".install-dialog__badge").textContent(), "专属应用目录");
    await dialog.locator("button", { hasText: "开始安装" }).click();
    await dialog.waitFor({ state: "detached" });

    const calls = await view.calls();
    const named = (name) => calls.filter((c) => c.name === name).map((c) => c.args);
    assert.deepEqual(named("ensure_install_directory"), [{ path: "/data/cn.orvalesk.launcher/applications" }]);
    assert.equal(named("save_device_settings")[0].settings.installDirectory, "/data/cn.orvalesk.launcher/applications");
    assert.deepEqual(
      named("start_download").map(({ gameId, releaseId, resourceId }) => ({ gameId, releaseId, resourceId })),
      [{ gameId: "demo-physics-lab", releaseId: "rel-2024.1", resourceId: "installer" }],
    );
    assert.equal(
      await page.evaluate(() => localStorage.getItem("install_dir_demo-physics-lab")),
      "/data/cn.orvalesk.launcher/applications",
    );
    await card.locator(".rsc-action__main", { hasText: "下载中 0% • 查看进度" }).waitFor();
    assert.deepEqual(await view.violations(), []);
  } finally {
    await view.close();
  }
});

test("a click on the strip that a card's action bar leaves empty opens the card; one on its action does not", async () => {
  const view = await openPage(env, { answers: { get_system_drives: drives } });
  const { page } = view;
  try {
    await signIn(view, env.pagesAddress);
    await page.evaluate(() => (window.location.hash = "#catalog"));
    const card = page.locator(".catalog-card", { hasText: "物理虚拟实验室" });
    await card.locator(".rsc-action__main", { hasText: "下载安装" }).waitFor();
    // Midway between the end of the bar's buttons and the end of the bar, which "详情" follows.
    const strip = await card.locator(".rsc-action").evaluate((bar) => {
      const [row, box] = [bar.querySelector(".rsc-action__row").getBoundingClientRect(), bar.getBoundingClientRect()];
      const point = { x: (row.right + box.right) / 2, y: row.top + row.height / 2 };
      return { ...point, width: box.right - row.right, hit: document.elementFromPoint(point.x, point.y) === bar };
    });
    assert.ok(strip.width > 8 && strip.hit, `no empty strip to click: ${JSON.stringify(strip)}`);

    await card.locator(".rsc-action__main").click();
    const dialog = page.locator("dialog.install-dialog");
    await dialog.waitFor();
    assert.equal(await page.evaluate(() => location.hash), "#catalog");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    await page.mouse.click(strip.x, strip.y);
    await page.waitForFunction(() => location.hash === "#resource/demo-physics-lab");
    assert.deepEqual(await view.violations(), []);
  } finally {
    await view.close();
  }
});

test("the downloads page shows the current transfer and its figures; the detail page lists the content's materials", async () => {
  const view = await openPage(env, {
    answers: {
      get_disk_storage_info: {
        systemDrive: { driveLabel: "/", drivePath: "/", availableBytes: 40 * GB, totalBytes: 100 * GB },
        storageDrive: { driveLabel: "/data", drivePath: "/data", availableBytes: 120 * GB, totalBytes: 200 * GB },
      },
      get_installed_applications_storage: [],
    },
  });
  const { page } = view;
  try {
    await signIn(view, env.pagesAddress);
    const task = {
      taskId: taskId(demo.userId, "demo-physics-lab", "release", "rel-2024.1", "installer"),
      gameId: "demo-physics-lab",
      releaseId: "rel-2024.1",
      resourceId: "installer",
      state: "downloading",
      totalBytes: 100 * 1024 * 1024,
      downloadedBytes: 25 * 1024 * 1024,
      scope: "release",
      ownerId: "rel-2024.1",
    };
    await view.emit("download-task-state", { task });
    await page.evaluate(() => (window.location.hash = "#downloads"));
    const current = page.locator(".downloads-current");
    await current.waitFor();
    assert.match(await current.textContent(), /物理虚拟实验室/);
    assert.match(await current.textContent(), /25\.0%/);
    assert.match(await page.locator(".storage-panel").textContent(), /课件存储盘 \(\/data\)/);
    await page.locator(".downloads-current button", { hasText: "暂停下载" }).waitFor();

    await page.evaluate(() => (window.location.hash = "#resource/demo-physics-lab"));
    const materials = page.locator('section[aria-label="配套课件与手册"]');
    await materials.waitFor();
    await materials.locator(".detail-material-card", { hasText: "实验导入演示" }).waitFor();
    await materials.locator("button", { hasText: "查阅手册" }).click();
    const workspace = page.locator("dialog.detail-workspace");
    await workspace.waitFor();
    assert.match(await workspace.textContent(), /实验操作手册/);
    await page.waitForFunction(() => window.location.hash.startsWith("#resource/demo-physics-lab/manuals?item="));
    await page.keyboard.press("Escape");
    await workspace.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => window.location.hash), "#resource/demo-physics-lab");
    assert.deepEqual(await view.violations(), []);
  } finally {
    await view.close();
  }
});

test("the tree counts the demonstration's games, a game without an introduction opens, and a refresh shows a switched release", async () => {
  const installed = { gameId: "demo-physics-lab", releaseId: "rel-2024.1", installedVersion: "1.0.0", verifiedAt: 1, rollbackAvailable: false };
  const view = await openPage(env, {
    answers: { get_local_resource_snapshot: { downloads: [], installations: [installed], launches: [], runningGameIds: [] } },
  });
  const { page } = view;
  try {
    await signIn(view, env.pagesAddress);
    await page.evaluate(() => {
      localStorage.setItem("orvalesk_catalog_filter_collapsed", "false");
      window.location.hash = "#catalog";
    });
    // Majors and courses of the platform's tree count the games whose industry and major they are.
    const count = async (level, name) => {
      const node = page.locator(`.catalog-tree__node--${level}`, { hasText: name });
      await node.waitFor();
      return node.locator(":scope > span:not(.catalog-tree__label)").textContent();
    };
    assert.equal(await count("major", "物理学"), "2");
    assert.equal(await count("major", "机械工程"), "1");
    await page.locator(".catalog-tree__node--major", { hasText: "物理学" }).click();
    assert.equal(await count("course", "大学物理实验"), "1");
    assert.equal(await count("course", "光学"), "1");
    await page.waitForFunction(() => document.querySelectorAll(".catalog-card").length === 2);
    assert.deepEqual(await page.locator(".catalog-card__name").allTextContents(), ["物理虚拟实验室", "光学虚拟实验"]);

    // The platform makes 1.1.0 current; the catalog's refresh offers it on the installed game's card.
    const card = page.locator(".catalog-card", { hasText: "物理虚拟实验室" });
    await card.locator(".rsc-action__main", { hasText: "开始学习" }).waitFor();
    await env.simulator.control("POST", "releases/current", { gameId: "demo-physics-lab", releaseId: "rel-2024.2" });
    await page.locator(".catalog__refresh").click();
    await card.locator(".rsc-action__main", { hasText: "更新到新版 v1.1.0" }).waitFor();
    await card.locator(".status-chip", { hasText: "有更新" }).waitFor();

    // A game without an introduction opens its page; a failed reload shows its two buttons apart.
    await page.evaluate(() => (window.location.hash = "#resource/demo-optics-lab"));
    await page.locator(".detail-profile").waitFor();
    assert.equal(await page.locator(".detail__state").count(), 0);
    await env.simulator.script({ method: "GET", path: "/v1/games/demo-optics-lab/content", status: 500, body: { detail: "服务维护中" } });
    await page.locator('.detail__top button[aria-label="刷新资源数据"]').click();
    const failure = page.locator(".detail__state");
    await failure.waitFor();
    assert.match(await failure.textContent(), /资源详情加载失败服务维护中/);
    const [reload, back] = await Promise.all(["重新加载", "返回资源库"].map((name) => failure.locator("button", { hasText: name }).boundingBox()));
    assert.ok(back.x - (reload.x + reload.width) >= 4 || back.y >= reload.y + reload.height, "the buttons touch");
    assert.deepEqual(await view.violations(), []);
  } finally {
    await env.simulator.control("POST", "releases/current", { gameId: "demo-physics-lab", releaseId: "rel-2024.1" });
    await view.close();
  }
});
