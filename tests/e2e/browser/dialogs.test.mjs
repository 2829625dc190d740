// What holds in reach at small windows and large interface sizes, in Chromium: an open dialog keeps the
// keyboard (Tab goes round inside it, no page shortcut acts behind it), buttons and short labels keep
// their words whole at 1024 by 640 and 120 %, the login form and the update dialog fit the login window,
// the downloads badge leaves its icon in view, hints never stay over an opened dialog, and a toast lies in
// front of any open dialog, where its close button closes the toast alone.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { openPage, startEnvironment } from "./harness.mjs";
import { brokenWords, fit, focusShown, openDialogs, show, stage, task, workspace as signedIn } from "./look.mjs";

let env;
before(async () => {
  env = await startEnvironment();
});
after(async () => {
  await env?.stop();
});

const workspace = (options) => signedIn(env, options);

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

test("the login form fits its window without scrolling in every state and at every interface size", async () => {
  // Each state as a user meets it, one after the other: no platform within reach, then ready, a refused
  // password, and that with a message of the form's own check besides.
  const states = {
    async unreachable(page) {
      await page.getByRole("button", { name: "重新检查" }).waitFor();
      assert.equal(await page.locator(".login-form__footer").textContent(), "认证服务连接失败重新检查");
    },
    async ready(page) {
      await page.unrouteAll();
      await page.getByRole("button", { name: "重新检查" }).click();
      await page.waitForFunction(() => !document.querySelector(".login-form button[type=submit]").disabled);
    },
    async refused(page) {
      await page.locator(".login-form input[name=account]").fill("teacher01");
      await page.locator(".login-form input[name=password]").fill("wrong-pass");
      await page.locator(".login-form button[type=submit]").click();
      await page.locator(".login-form__alert", { hasText: "账号或密码错误。" }).waitFor();
    },
    async "refused, then an empty account"(page) {
      await page.locator(".login-form input[name=account]").fill("");
      await page.locator(".login-form button[type=submit]").click();
      await page.locator(".login-form__field-message").waitFor();
    },
  };
  for (const fontSize of ["18", "20", "24"]) {
    const view = await openPage(env, { viewport: { width: 360, height: 480 } });
    const { page } = view;
    try {
      await page.addInitScript((f) => localStorage.setItem("orvalesk.font-size", f), fontSize);
      await page.route(`${env.simulator.address}/**`, (route) => route.abort());
      await page.goto(`${env.pagesAddress}/index.html`);
      for (const [state, reach] of Object.entries(states)) {
        await reach(page);
        // The shake of a refusal is over.
        await page.evaluate(() => document.getAnimations().forEach((animation) => animation.finish()));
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
        const where = `${state} at ${fontSize} px`;
        assert.ok(found.scrolls <= 0, `${where}: the form scrolls ${found.scrolls} px`);
        for (const part of ["remember", "submit", "footer"]) assert.ok(found[part] <= found.height, `${where}: ${part} below the edge`);
        assert.equal(found.nameLines, 1, `${where}: the product name wraps`);
      }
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

// A path longer than the toast is wide, as the launcher's refusals name it.
const longPath = "/home/teacher/.local/share/cn.orvalesk.launcher/applications/demo-physics-lab/PhysicsLabSimulationAssets/unins000.exe";

/**
 * Checks the newest toast that shows `text` over the open `dialog`: the point at its centre hits the toast
 * (not the dialog's backdrop), and a click on its close button takes the toast away and leaves the dialog
 * open and the page where it was.
 */
async function toastInFront(page, dialog, text, where) {
  const toast = page.locator(".toast", { hasText: text }).last();
  await toast.waitFor();
  // Under the pointer the toast waits; at rest after its entrance, its button is where the click goes.
  const centre = await toast.evaluate(async (element) => {
    await Promise.all(element.getAnimations().map((animation) => animation.finished.catch(() => {})));
    const box = element.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  });
  await page.mouse.move(centre.x, centre.y);
  const hit = await toast.evaluate((element, { x, y }) => {
    const found = document.elementFromPoint(x, y);
    return { inFront: found !== null && element.contains(found), found: found ? `${found.tagName} ${found.className}` : "nothing" };
  }, centre);
  assert.ok(hit.inFront, `${where}: the point at the toast's centre hits ${hit.found}`);
  const hash = await page.evaluate(() => location.hash);
  const close = await toast.locator(".toast__close").boundingBox();
  await page.mouse.click(close.x + close.width / 2, close.y + close.height / 2);
  await toast.waitFor({ state: "detached" });
  assert.equal(await dialog.evaluate((element) => element.open), true, `${where}: the toast's button closed the dialog`);
  assert.equal(await page.evaluate(() => location.hash), hash, `${where}: the toast's button acted behind the dialog`);
}

const raiseToast = (page, message) =>
  page.evaluate((m) => window.dispatchEvent(new CustomEvent("orvalesk:toast", { detail: { message: m, tone: "error" } })), message);

test("a toast lies in front of every dialog and its backdrop at 1024 by 640 and 120 %, and its button closes the toast alone", async () => {
  for (const fontSize of ["20", "24"]) {
    const view = await workspace({
      size: { width: 1024, height: 640 },
      fontSize,
      failing: {
        uninstall_installed_game: `Permission denied (os error 13)：${longPath}`,
        select_settings_directory: `Not a regular file：${longPath}`,
      },
    });
    const { page } = view;
    try {
      await stage(view);
      // What each dialog raises itself; over the others, a toast that another part of the page raises
      // meanwhile (a background update's step, an update reminder).
      const raise = {
        async storage(dialog) {
          // The confirmation opens over the storage dialog and is gone again when the failure is told.
          await dialog.getByRole("button", { name: /^卸载 / }).click();
          const confirm = page.locator("dialog.confirm-dialog");
          await confirm.getByRole("button", { name: "确认卸载" }).click();
          await confirm.waitFor({ state: "hidden" });
          return "卸载失败：";
        },
        async install(dialog) {
          await dialog.getByRole("button", { name: "更改目录..." }).click();
          return "目录不可用：";
        },
      };
      for (const [name, open] of Object.entries(openDialogs)) {
        const where = `${name}, ${fontSize} px`;
        const dialog = await open(page);
        let text = `后台任务失败：${longPath}`;
        if (raise[name]) text = await raise[name](dialog);
        else await raiseToast(page, text);
        await toastInFront(page, dialog, text, where);
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "hidden" });
      }
      // A toast already shown when a dialog opens comes in front of it too.
      await raiseToast(page, `更早的提示：${longPath}`);
      const confirm = await openDialogs.confirm(page);
      await toastInFront(page, confirm, "更早的提示：", `confirm over an earlier toast, ${fontSize} px`);
      await page.keyboard.press("Escape");
      await confirm.waitFor({ state: "hidden" });
      assert.deepEqual(await view.violations(), []);
    } finally {
      await view.close();
    }
  }
});

test("the launcher's update dialog, which opens over the login form with its toast in front, fits and holds the keyboard at every interface size", async () => {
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
        // The reminder's toast is raised as the dialog opens.
        await toastInFront(page, dialog, "发现新版本", `the update dialog, ${fontSize} px`);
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
