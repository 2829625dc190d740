import { act, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { requestConfirmation, showToast } from "../events";
import { cleanup, click, render } from "../testing/render";
import { paletteTexts, toastTexts } from "../texts";
import { CommandPalette } from "./CommandPalette";
import { ConfirmHost } from "./ConfirmHost";
import { ModalDialog } from "./ModalDialog";
import { groupEntries, score, type PaletteEntry } from "./palette";
import { ToastHost } from "./ToastHost";
import { toastLifetime } from "./toastTiming";

afterEach(async () => {
  await cleanup();
  vi.useRealTimers();
});

describe("toasts", () => {
  it.each([
    [3, 2800],
    [19, 2800],
    [29, 3100],
    [100, 5900],
    [300, 6500],
  ])("a %i-character message lives %i ms", (length, lifetime) => {
    expect(toastLifetime("字".repeat(length))).toBe(lifetime);
  });

  // The toasts' region is the page's own element at the end of the body, or inside an open dialog.
  const region = () => document.querySelector<HTMLElement>(".toast-host")!;

  it("keeps the three newest, leaves after its lifetime, and pauses while pointed at", async () => {
    vi.useFakeTimers();
    await render(<ToastHost />);
    const view = region();
    const messages = () => [...view.querySelectorAll(".toast__message")].map((m) => m.textContent);
    await act(async () => ["一", "二", "三", "四"].forEach((m) => showToast(m, "success")));
    expect(messages()).toEqual(["二", "三", "四"]);

    const first = view.querySelector<HTMLElement>(".toast")!;
    await act(async () => vi.advanceTimersByTime(1000));
    await act(async () => first.dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(messages()).toContain("二");
    // 1800 ms were left; leaving the toast starts them again.
    await act(async () => first.dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: document.body })));
    await act(async () => vi.advanceTimersByTime(1799 + 220));
    expect(messages()).toContain("二");
    await act(async () => vi.advanceTimersByTime(1));
    expect(messages()).toEqual([]);
  });

  it("closes from its button after the leaving animation", async () => {
    vi.useFakeTimers();
    await render(<ToastHost />);
    const view = region();
    await act(async () => showToast("已保存", "bogus" as never));
    expect(view.querySelector(".toast--info")).not.toBeNull();
    await click(view, toastTexts.close);
    expect(view.querySelector(".toast--leaving")).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(220));
    expect(view.querySelector(".toast")).toBeNull();
  });

  it("live inside the newest open dialog, keep their state as they move, and close alone from their button", async () => {
    const dismissed: string[] = [];
    let show!: (names: string[]) => void;
    let keep!: (kept: boolean) => void;
    function Host() {
      const [shown, setShown] = useState<string[]>([]);
      const [kept, setKept] = useState(true);
      show = setShown;
      keep = setKept;
      const dialog = (name: string) => (
        <ModalDialog key={name} open={shown.includes(name)} onDismiss={() => dismissed.push(name)} className={name} label={name}>
          <button type="button">{name}</button>
        </ModalDialog>
      );
      return (
        <>
          {kept ? dialog("storage") : null}
          {dialog("confirm")}
          <ToastHost />
        </>
      );
    }
    await render(<Host />);
    await act(async () => showToast("卸载失败：Permission denied (os error 13)：/data/apps/physics", "error"));
    const toast = region().querySelector(".toast")!;
    const holder = () => {
      const parent = region().parentElement!;
      return parent === document.body ? "body" : parent.className;
    };
    for (const [shown, expected] of [
      [[], "body"],
      [["storage"], "modal storage"],
      // A confirmation asked from inside a dialog opens over it.
      [["storage", "confirm"], "modal confirm"],
      [["storage"], "modal storage"],
      [[], "body"],
    ] as const) {
      await act(async () => show([...shown]));
      expect(holder(), shown.join("+")).toBe(expected);
    }
    expect(region().querySelector(".toast")).toBe(toast);

    await act(async () => show(["storage"]));
    const storage = document.querySelector<HTMLDialogElement>("dialog.storage")!;
    const close = region().querySelector<HTMLButtonElement>(".toast__close")!;
    // The toast's button is the last stop of the dialog's Tab round.
    close.focus();
    await act(async () => close.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true })));
    expect(document.activeElement?.textContent).toBe("storage");
    await act(async () => {
      close.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
      close.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
      close.click();
    });
    expect(toast.classList.contains("toast--leaving")).toBe(true);
    expect(dismissed).toEqual([]);
    expect(storage.open).toBe(true);

    // A dialog that leaves the page while open (the install dialog when its card's bar goes) gives its
    // toasts back first.
    await act(async () => showToast("目录不可用：Not a regular file：/data/apps", "error"));
    await act(async () => keep(false));
    expect(holder()).toBe("body");
    expect([...region().querySelectorAll(".toast__message")].at(-1)?.textContent).toBe("目录不可用：Not a regular file：/data/apps");
  });
});

describe("confirmations", () => {
  it("answers a request replaced by a newer one with false", async () => {
    const view = await render(<ConfirmHost />);
    let first: Promise<boolean> | undefined;
    let second: Promise<boolean> | undefined;
    await act(async () => {
      first = requestConfirmation({ title: "删除下载", message: "确定删除吗？" });
    });
    await act(async () => {
      second = requestConfirmation({ title: "卸载应用", message: "确定卸载吗？", confirmLabel: "卸载", danger: true });
    });
    await expect(first).resolves.toBe(false);
    expect(view.querySelector(".modal__title")?.textContent).toBe("卸载应用");
    await click(view, "卸载");
    await expect(second).resolves.toBe(true);
    expect(view.querySelector<HTMLDialogElement>("dialog")!.open).toBe(false);
  });

  it("answers false on Escape and on a click beside the dialog", async () => {
    const view = await render(<ConfirmHost />);
    const dialog = view.querySelector("dialog")!;
    let answer: Promise<boolean> | undefined;
    await act(async () => {
      answer = requestConfirmation({ title: "t", message: "m" });
    });
    await act(async () => dialog.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    await expect(answer).resolves.toBe(false);
    await act(async () => {
      answer = requestConfirmation({ title: "t", message: "m" });
    });
    await act(async () => dialog.click());
    await expect(answer).resolves.toBe(false);
  });
});

describe("command palette", () => {
  const entry = (kind: PaletteEntry["kind"], name: string, subtitle = ""): PaletteEntry => ({
    kind,
    id: name,
    name,
    subtitle,
    run: vi.fn(),
  });

  it("scores by position and length", () => {
    expect(score("下载中心", "  ")).toBe(1);
    expect(score("下载中心", "下载")).toBeCloseTo(99.96);
    expect(score("打开下载管理", "下载")).toBeCloseTo(57.94);
    expect(score("ABC", "abc")).toBeCloseTo(99.97);
    expect(score("资源库", "下载")).toBe(0);
  });

  it("ranks, cuts per kind and groups in order", () => {
    const games = Array.from({ length: 7 }, (_, i) => entry("resource", `化工实训 ${i}`, "化工 · 安全"));
    const groups = groupEntries(
      [entry("action", "打开下载管理"), ...games, entry("page", "工作台"), entry("page", "下载中心")],
      "下载",
    );
    expect(groups.map((g) => [g.kind, g.entries.map((e) => e.name)])).toEqual([
      ["page", ["下载中心"]],
      ["action", ["打开下载管理"]],
    ]);
    expect(groupEntries(games, "化工")[0]!.entries).toHaveLength(6);
  });

  it("moves with wrapping, runs with Enter, and clears before closing on Escape", async () => {
    const entries = [entry("page", "工作台"), entry("page", "资源库")];
    const onClose = vi.fn();
    const view = await render(<CommandPalette open entries={entries} onClose={onClose} />);
    const dialog = view.querySelector("dialog")!;
    const keyDown = (key: string) =>
      act(async () => dialog.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true })));
    const selected = () => view.querySelector("[aria-selected=true] .palette__name")?.textContent;
    expect(selected()).toBe("工作台");
    await keyDown("ArrowUp");
    expect(selected()).toBe("资源库");
    await keyDown("ArrowDown");
    expect(selected()).toBe("工作台");
    await keyDown("Enter");
    expect(entries[0]!.run).toHaveBeenCalled();
    expect(onClose).toHaveBeenCalledTimes(1);

    const input = view.querySelector<HTMLInputElement>(".palette__input")!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, "无此项");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(view.querySelector(".palette__empty")?.textContent).toBe(paletteTexts.noMatch("无此项"));
    await keyDown("Escape");
    expect(input.value).toBe("");
    expect(onClose).toHaveBeenCalledTimes(1);
    await keyDown("Escape");
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("shows each opening from an empty query the moment it is open", async () => {
    const entries = [entry("page", "工作台"), entry("page", "资源库")];
    let setOpen!: (open: boolean) => void;
    function Host() {
      const [open, set] = useState(true);
      setOpen = set;
      return <CommandPalette open={open} entries={entries} onClose={() => setOpen(false)} />;
    }
    const view = await render(<Host />);
    const dialog = view.querySelector("dialog")!;
    const input = view.querySelector<HTMLInputElement>(".palette__input")!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, "资源");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => setOpen(false));

    // Without act(), React renders on its own schedule, as in the web view: what the palette shows in its
    // first open moment is what a click then meets.
    const actEnvironment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    actEnvironment.IS_REACT_ACT_ENVIRONMENT = false;
    try {
      const shown = new Promise<[string, (string | null)[]]>((resolve) => {
        const observer = new MutationObserver(() => {
          if (!dialog.open) return;
          observer.disconnect();
          resolve([view.querySelector<HTMLInputElement>(".palette__input")!.value, [...view.querySelectorAll(".palette__name")].map((n) => n.textContent)]);
        });
        observer.observe(dialog, { attributes: true, attributeFilter: ["open"] });
      });
      setOpen(true);
      expect(await shown).toEqual(["", ["工作台", "资源库"]]);
      await new Promise((resolve) => setTimeout(resolve, 20));
    } finally {
      actEnvironment.IS_REACT_ACT_ENVIRONMENT = true;
    }
  });

  it("stays open when a press in its field is let go over the backdrop, and closes on a click there", async () => {
    const onClose = vi.fn();
    const view = await render(<CommandPalette open entries={[]} onClose={onClose} />);
    const dialog = view.querySelector("dialog")!;
    const input = view.querySelector<HTMLInputElement>(".palette__input")!;
    // Selecting the field's text by dragging past the panel: the click lands on the dialog element itself.
    await act(async () => {
      input.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
      dialog.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
      dialog.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    });
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => {
      dialog.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
      dialog.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
