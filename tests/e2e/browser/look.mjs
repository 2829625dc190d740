// What the look tests share: the answers of the launcher's stand-in, a signed-in workspace at a window
// and interface size, the state some dialogs need, every dialog with how it opens, and the measures taken
// in the page (a dialog's fit, where the focus is, text contrast, words broken over lines).
import { createHash } from "node:crypto";

import { demo, openPage, signIn } from "./harness.mjs";

const GiB = 1024 ** 3;
export const answers = {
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
export function task(gameId, state, downloadedBytes = 300, resourceId = "installer") {
  const fields = { gameId, scope: "release", ownerId: `${gameId}-r1`, resourceId };
  const taskId = createHash("sha256")
    .update([demo.userId, fields.gameId, fields.scope, fields.ownerId, fields.resourceId].join("\0"))
    .digest("hex");
  return { taskId, releaseId: fields.ownerId, state, totalBytes: 1000, downloadedBytes, ...fields };
}

/**
 * Signs in with the sidebar pinned open (unless `pinned` is false), at `size` and interface size `fontSize`.
 * `answers` and `failing` go to the launcher's stand-in, the answers over the shared ones.
 */
export async function workspace(env, options = {}) {
  const view = await openPage(env, {
    answers: { ...answers, ...options.answers },
    failing: options.failing,
    viewport: options.size ?? { width: 1366, height: 768 },
  });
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
export async function stage(view) {
  await view.emit("download-task-state", { task: task("demo-chem-course", "downloading") });
  const startedAt = Math.floor(Date.now() / 1000) - 3600;
  await view.emit("process-state", {
    gameId: "demo-engine-sim",
    running: false,
    launch: { gameId: "demo-engine-sim", startedAt, exitedAt: startedAt + 900, exitCode: 0, result: "completed" },
  });
}

export const show = (page, hash) => page.evaluate((h) => (window.location.hash = h), hash);

/** Every dialog of the workspace, each with how it opens (after `stage`). */
export const openDialogs = {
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
    // The dialog puts the focus on its panel a moment after it opens; a key pressed before would lose it then.
    await page.waitForFunction(() => document.activeElement?.classList.contains("close-dialog__content"));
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
export function fit(dialog) {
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

// How a message's text lies across its element, the element across `boxSelector` (the nearest holder that
// frames it) and that across the window, left and right edges, entrances finished.
export function messageFit(message, boxSelector) {
  document.getAnimations().forEach((animation) => {
    if (animation.effect?.getComputedTiming().iterations !== Infinity) animation.finish();
  });
  const edges = (rects) => ({ left: Math.min(...rects.map((r) => r.left)), right: Math.max(...rects.map((r) => r.right)) });
  const range = document.createRange();
  range.selectNodeContents(message);
  return {
    text: edges([...range.getClientRects()].filter((r) => r.width > 0.5)),
    message: edges([message.getBoundingClientRect()]),
    box: edges([message.closest(boxSelector).getBoundingClientRect()]),
    window: { left: 0, right: innerWidth },
  };
}

// Where the focus is: whether it draws a ring (its own outline, or the one of the box that frames a search
// field), whether it lies inside the open dialog, and a key that names the element across calls.
export function focusShown() {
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

// The contrast of the text of every visible, enabled button (and link and tab) with what lies behind
// it, transparent layers composited; text over pictures is left out. `selector`, `minimum` and `disabled`
// (count disabled controls too) narrow it to other controls and limits.
export function buttonContrasts({ selector = "button, a, [role=button], [role=tab]", minimum = 4.5, disabled = false } = {}) {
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

// Text that breaks inside a word: in a control (a button, link, tab, label, chip or table head) a text of up
// to 16 characters on more than one line; anywhere, a word of up to 8 characters (Chinese words run
// between spaces) over two lines, in texts of up to 24 characters (longer ones are sentences, which
// wrap). Only what an open dialog leaves in reach counts.
export function brokenWords() {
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

// The visible buttons that show no word (an icon, or a glyph such as "×", "‹" or "•••") but lack a name for
// assistive technology or a hint (their own, or their holder's, as for a disabled one) for the pointer.
export function unnamedIconButtons() {
  const missing = [];
  for (const button of document.querySelectorAll("button")) {
    if (!button.checkVisibility({ visibilityProperty: true })) continue;
    if (/[\p{L}\p{N}]/u.test(button.textContent)) continue;
    const name = button.getAttribute("aria-label") || button.getAttribute("aria-labelledby");
    const hint = button.closest("[data-hint]");
    if (!name || !hint) missing.push(`${button.className || "button"} «${button.textContent.trim()}»${name ? "" : " without a name"}${hint ? "" : " without a hint"}`);
  }
  return missing;
}


// The contrast of the text of every visible element that `selector` names, a field's own text (or the
// placeholder it shows) included, measured on the screen's pixels, for text over pictures or inside a faded
// group, which computed colours alone do not tell: each element is photographed with its text and without
// it (its fill colour made transparent), and wherever the two pictures differ a glyph lies over what the
// second one shows; the text's colour, faded by its opacity and its holders', is compared with that. Gives
// the worst ratio of each shown element by its index among those `selector` names, null where no text is
// drawn.
export async function pixelRatios(page, selector) {
  // Entrances and fades are measured where they come to rest; a busy machine can stretch them.
  await page.evaluate(() =>
    Promise.all(
      document.getAnimations().map((animation) => {
        if (animation instanceof CSSTransition) return animation.finished.catch(() => {});
        if (animation.effect?.getComputedTiming().iterations !== Infinity) animation.finish();
        return null;
      }),
    ),
  );
  const count = await page.evaluate((s) => {
    document.activeElement?.blur();
    return document.querySelectorAll(s).length;
  }, selector);
  const shots = [];
  for (let index = 0; index < count; index += 1) {
    const target = await page.evaluate(
      ([s, i]) => {
        const element = document.querySelectorAll(s)[i];
        if (!element.checkVisibility({ visibilityProperty: true, opacityProperty: true })) return null;
        element.scrollIntoView({ block: "center" });
        let opacity = 1;
        for (let e = element; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
        const box = element.getBoundingClientRect();
        let rects = [box];
        if (!(element instanceof HTMLInputElement)) {
          rects = [...element.childNodes]
            .filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== "")
            .flatMap((n) => {
              const range = document.createRange();
              range.selectNodeContents(n);
              return [...range.getClientRects()];
            });
        }
        const placeholder = element instanceof HTMLInputElement && element.matches(":placeholder-shown");
        return {
          index: i,
          label: element.value || (placeholder ? element.placeholder : element.textContent.trim().slice(0, 24)),
          colour: getComputedStyle(element, placeholder ? "::placeholder" : null).webkitTextFillColor,
          opacity,
          clip: { x: box.left, y: box.top, width: box.width, height: box.height },
          rects: rects.map((r) => ({ left: r.left - box.left, top: r.top - box.top, right: r.right - box.left, bottom: r.bottom - box.top })),
        };
      },
      [selector, index],
    );
    if (!target) continue;
    const withText = (await page.screenshot({ clip: target.clip })).toString("base64");
    await page.evaluate(
      ([s, i]) => {
        const element = document.querySelectorAll(s)[i];
        element.style.webkitTextFillColor = "transparent";
        element.style.textShadow = "none";
      },
      [selector, index],
    );
    const without = (await page.screenshot({ clip: target.clip })).toString("base64");
    await page.evaluate(
      ([s, i]) => {
        const element = document.querySelectorAll(s)[i];
        element.style.removeProperty("-webkit-text-fill-color");
        element.style.removeProperty("text-shadow");
      },
      [selector, index],
    );
    shots.push({ ...target, withText, without });
  }
  if (shots.length === 0) return [];
  const decoder = await page.context().newPage();
  try {
    return await decoder.evaluate(
      async (shots) => {
        const pixels = async (png) => {
          const image = new Image();
          image.src = `data:image/png;base64,${png}`;
          await image.decode();
          const context = new OffscreenCanvas(image.width, image.height).getContext("2d");
          context.drawImage(image, 0, 0);
          return { width: image.width, data: context.getImageData(0, 0, image.width, image.height).data };
        };
        const luminance = (c) => {
          const f = (x) => ((x /= 255) <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4);
          return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
        };
        const ratios = [];
        for (const { index, label, colour, opacity, rects, withText, without } of shots) {
          const [shown, bare] = [await pixels(withText), await pixels(without)];
          const [r, g, b, a = 1] = colour.match(/[\d.]+/g).map(Number);
          const alpha = a * opacity;
          let worst = Infinity;
          for (const rect of rects) {
            for (let y = Math.max(0, Math.ceil(rect.top)); y < Math.floor(rect.bottom); y += 1) {
              for (let x = Math.max(0, Math.ceil(rect.left)); x < Math.min(bare.width, Math.floor(rect.right)); x += 1) {
                const i = (y * bare.width + x) * 4;
                const below = [bare.data[i], bare.data[i + 1], bare.data[i + 2]];
                const glyph = [0, 1, 2].some((k) => Math.abs(shown.data[i + k] - below[k]) > 16);
                if (!glyph) continue;
                const text = [r, g, b].map((v, k) => v * alpha + below[k] * (1 - alpha));
                const [light, dark] = [luminance(text), luminance(below)].sort((p, q) => q - p);
                worst = Math.min(worst, (light + 0.05) / (dark + 0.05));
              }
            }
          }
          ratios.push({ index, label, ratio: worst === Infinity ? null : worst });
        }
        return ratios;
      },
      shots,
    );
  } finally {
    await decoder.close();
  }
}

/** The texts of `pixelRatios` that read below `minimum` or draw nothing, as lines; one when none is shown. */
export async function pixelContrasts(page, selector, minimum = 4.5) {
  const ratios = await pixelRatios(page, selector);
  if (ratios.length === 0) return [`nothing shown of ${selector}`];
  return ratios.flatMap(({ label, ratio }) => {
    if (ratio === null) return [`no text drawn «${label}»`];
    return ratio < minimum ? [`${ratio.toFixed(2)} «${label}»`] : [];
  });
}

/**
 * The placeholders of the empty fields that `selector` names, each measured on the screen's pixels: lines
 * for those below 4.5:1, and for those that do not read fainter than a text typed into the same field.
 * Every field is left empty again.
 */
export async function placeholderLooks(page, selector) {
  const fields = page.locator(selector);
  const placeholders = await pixelRatios(page, selector);
  if (placeholders.length === 0) return [`nothing shown of ${selector}`];
  for (const { index } of placeholders) await fields.nth(index).fill("物理");
  const typed = await pixelRatios(page, selector);
  for (const { index } of placeholders) await fields.nth(index).fill("");
  return placeholders.flatMap(({ index, label, ratio }) => {
    const text = typed.find((t) => t.index === index)?.ratio ?? null;
    if (ratio === null || text === null) return [`no text drawn «${label}»`];
    if (ratio < 4.5) return [`${ratio.toFixed(2)} «${label}»`];
    return ratio < text ? [] : [`«${label}» at ${ratio.toFixed(2)}, the typed text at ${text.toFixed(2)}`];
  });
}

// Whether the year, month and day of each date field that `selector` names draw anything: the inside of
// each (its rounded corners show what lies behind it, which may still be settling) is photographed as shown
// and with the three hidden by a rule added to the page's style sheet (which the page's policy leaves to
// scripts). Those whose two pictures differ, each as its index and its value.
export async function dateFieldsDrawn(page, selector) {
  const rule =
    "input::-webkit-datetime-edit-year-field, input::-webkit-datetime-edit-month-field, input::-webkit-datetime-edit-day-field { visibility: hidden !important }";
  const hideFields = () => page.evaluate((r) => document.styleSheets[0].insertRule(r, document.styleSheets[0].cssRules.length), rule);
  const showFields = () => page.evaluate(() => document.styleSheets[0].deleteRule(document.styleSheets[0].cssRules.length - 1));
  await page.evaluate(() => document.activeElement?.blur());
  const drawn = [];
  const fields = page.locator(selector);
  for (let index = 0; index < (await fields.count()); index += 1) {
    const field = fields.nth(index);
    await field.scrollIntoViewIfNeeded();
    const clip = await field.evaluate((element) => {
      const box = element.getBoundingClientRect();
      const style = getComputedStyle(element);
      const [side, edge] = [parseFloat(style.borderTopLeftRadius), parseFloat(style.borderTopWidth)];
      return { x: box.left + side, y: box.top + edge, width: box.width - 2 * side, height: box.height - 2 * edge };
    });
    const shot = () => page.screenshot({ clip, animations: "disabled" });
    const shown = await shot();
    await hideFields();
    const bare = await shot();
    await showFields();
    if (!shown.equals(bare)) drawn.push(`${index}: ${(await field.inputValue()) || "empty"}`);
  }
  return drawn;
}
