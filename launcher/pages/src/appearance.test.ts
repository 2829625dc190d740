import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { appearanceStore, applyStartAppearance, setThemeChoice } from "./appearance";
import { storageKeys } from "./storage";

const root = document.documentElement;

function systemDark(dark: boolean) {
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: query === "(prefers-color-scheme: dark)" && dark,
    addEventListener() {},
    removeEventListener() {},
  }));
}

beforeEach(() => {
  window.localStorage.clear();
  delete root.dataset.theme;
  delete root.dataset.motion;
  root.style.fontSize = "";
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete (document as { startViewTransition?: unknown }).startViewTransition;
});

describe("appearance before the first render", () => {
  it.each<[{ theme?: string; motion?: string; size?: string }, boolean, (string | undefined)[]]>([
    [{ theme: "dark", motion: "reduce", size: "24" }, false, ["dark", "reduce", "24px"]],
    [{ theme: "system", motion: "full", size: "18" }, true, ["dark", "full", "18px"]],
    [{ theme: "sepia", motion: "slow", size: "22" }, false, ["light", undefined, "20px"]],
    [{}, false, ["light", undefined, "20px"]],
  ])("%j with a dark system %s", (stored, dark, [theme, motion, size]) => {
    systemDark(dark);
    if (stored.theme) window.localStorage.setItem(storageKeys.theme, stored.theme);
    if (stored.motion) window.localStorage.setItem(storageKeys.motion, stored.motion);
    if (stored.size) window.localStorage.setItem(storageKeys.fontSize, stored.size);
    applyStartAppearance();
    expect([root.dataset.theme, root.dataset.motion, root.style.fontSize]).toEqual([theme, motion, size]);
  });

  it("sets only the system's theme when storage cannot be read", () => {
    systemDark(true);
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    applyStartAppearance();
    expect([root.dataset.theme, root.dataset.motion, root.style.fontSize]).toEqual(["dark", undefined, ""]);
  });
});

describe("theme change", () => {
  function offerTransitions() {
    const start = vi.fn((update: () => void) => {
      update();
      return { ready: Promise.resolve(), finished: new Promise<void>(() => {}) };
    });
    (document as { startViewTransition?: unknown }).startViewTransition = start;
    root.animate = vi.fn() as never;
    return start;
  }

  it("only stores a choice that shows the same theme", () => {
    systemDark(true);
    applyStartAppearance();
    setThemeChoice("dark");
    const start = offerTransitions();
    setThemeChoice("system");
    expect(start).not.toHaveBeenCalled();
    expect(window.localStorage.getItem(storageKeys.theme)).toBe("system");
    expect(appearanceStore.get().choice).toBe("system");
  });

  it("reveals a new theme from the point, unless motion is reduced", async () => {
    systemDark(false);
    applyStartAppearance();
    const start = offerTransitions();
    vi.stubGlobal("innerWidth", 1000);
    vi.stubGlobal("innerHeight", 600);
    setThemeChoice("dark", { x: 100, y: 100 });
    expect(start).toHaveBeenCalledTimes(1);
    expect(root.dataset.theme).toBe("dark");
    expect(root.dataset.themeReveal).toBe("");
    await Promise.resolve();
    expect(root.animate).toHaveBeenCalledWith(
      { clipPath: ["circle(0px at 100px 100px)", `circle(${Math.hypot(900, 500)}px at 100px 100px)`] },
      expect.objectContaining({ duration: 400, easing: "cubic-bezier(0.16, 1, 0.3, 1)" }),
    );
    // A reveal is running: the next change applies at once.
    setThemeChoice("light");
    expect(start).toHaveBeenCalledTimes(1);
    expect(root.dataset.theme).toBe("light");

    window.localStorage.setItem(storageKeys.motion, "reduce");
    setThemeChoice("dark");
    expect(start).toHaveBeenCalledTimes(1);
  });
});
