// Theme, motion and font size: set on the root element before the first render (so the first frame is
// already right), kept in local storage, and changed later by the title bar, the palette and settings.
import { readLocal, storageKeys, writeLocal } from "./storage";
import { createStore } from "./state/store";

export type ThemeChoice = "light" | "dark" | "system";
export type Theme = "light" | "dark";
export type Motion = "full" | "reduce";

export interface Appearance {
  choice: ThemeChoice;
  systemDark: boolean;
  motion: Motion;
}

const fontSizes = ["18", "20", "24"];
export const defaultFontSize = 20;
const revealDuration = 400;
const revealEasing = "cubic-bezier(0.16, 1, 0.3, 1)";

function media(query: string): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(query).matches;
}

function systemDark(): boolean {
  return media("(prefers-color-scheme: dark)");
}

function root(): HTMLElement {
  return document.documentElement;
}

export function resolveTheme(choice: ThemeChoice, dark: boolean): Theme {
  return choice === "system" ? (dark ? "dark" : "light") : choice;
}

export const appearanceStore = createStore<Appearance>({ choice: "system", systemDark: false, motion: "full" });

/** The theme shown now. */
export function currentTheme(): Theme {
  const { choice, systemDark: dark } = appearanceStore.get();
  return resolveTheme(choice, dark);
}

/** Font size in pixels from its stored text; anything but 18, 20 or 24 gives 20. */
export function fontSizeFrom(stored: string | null): number {
  return stored !== null && fontSizes.includes(stored) ? Number(stored) : defaultFontSize;
}

/**
 * Applies the stored appearance to the root element; runs once before the first render. When storage
 * cannot be read only the theme is set, from the system setting.
 */
export function applyStartAppearance(): void {
  const dark = systemDark();
  let stored: { theme: string | null; motion: string | null; fontSize: string | null } | null;
  try {
    const local = window.localStorage;
    stored = {
      theme: local.getItem(storageKeys.theme),
      motion: local.getItem(storageKeys.motion),
      fontSize: local.getItem(storageKeys.fontSize),
    };
  } catch {
    stored = null;
  }
  const choice: ThemeChoice =
    stored?.theme === "light" || stored?.theme === "dark" || stored?.theme === "system" ? stored.theme : "system";
  const motion: Motion = stored?.motion === "reduce" ? "reduce" : "full";
  root().dataset.theme = resolveTheme(choice, dark);
  if (stored) {
    if (stored.motion === "reduce" || stored.motion === "full") root().dataset.motion = stored.motion;
    root().style.fontSize = `${fontSizeFrom(stored.fontSize)}px`;
  }
  appearanceStore.set({ choice, systemDark: dark, motion });
}

/** Follows the system's dark setting for as long as the page lives. */
export function followSystemTheme(): () => void {
  if (typeof window.matchMedia !== "function") return () => {};
  const list = window.matchMedia("(prefers-color-scheme: dark)");
  const changed = (event: MediaQueryListEvent) => {
    appearanceStore.set((state) => ({ ...state, systemDark: event.matches }));
    root().dataset.theme = currentTheme();
  };
  list.addEventListener?.("change", changed);
  return () => list.removeEventListener?.("change", changed);
}

/** Reduced motion holds when the user chose it or the system asks for it. */
export function prefersReducedMotion(): boolean {
  if (readLocal(storageKeys.motion) === "reduce" || appearanceStore.get().motion === "reduce") return true;
  return media("(prefers-reduced-motion: reduce)");
}

export function setMotion(motion: Motion): void {
  root().dataset.motion = motion;
  writeLocal(storageKeys.motion, motion);
  appearanceStore.set((state) => ({ ...state, motion }));
}

/** Sets the root font size (18, 20 or 24 pixels) and keeps the choice. */
export function setFontSize(pixels: 18 | 20 | 24): void {
  root().style.fontSize = `${pixels}px`;
  writeLocal(storageKeys.fontSize, String(pixels));
}

function applyTheme(choice: ThemeChoice): void {
  writeLocal(storageKeys.theme, choice);
  appearanceStore.set((state) => ({ ...state, choice }));
  root().dataset.theme = currentTheme();
}

interface ViewTransition {
  ready: Promise<void>;
  finished: Promise<void>;
}

type DocumentWithTransitions = Document & { startViewTransition?: (update: () => void) => ViewTransition };

let revealing = false;

/**
 * Changes the theme choice. When the shown theme changes, the new one spreads as a circle from `point`
 * (the window centre when none) where the web view offers view transitions and motion is not reduced;
 * otherwise it changes at once.
 */
export function setThemeChoice(choice: ThemeChoice, point?: { x: number; y: number }): void {
  const before = currentTheme();
  const after = resolveTheme(choice, appearanceStore.get().systemDark);
  const doc = document as DocumentWithTransitions;
  if (after === before || typeof doc.startViewTransition !== "function" || prefersReducedMotion() || revealing) {
    applyTheme(choice);
    return;
  }
  const width = window.innerWidth;
  const height = window.innerHeight;
  const x = point?.x ?? width / 2;
  const y = point?.y ?? height / 2;
  const radius = Math.hypot(Math.max(x, width - x), Math.max(y, height - y));
  revealing = true;
  root().dataset.themeReveal = "";
  const done = () => {
    revealing = false;
    delete root().dataset.themeReveal;
  };
  try {
    const transition = doc.startViewTransition.call(doc, () => applyTheme(choice));
    transition.ready
      .then(() => {
        root().animate(
          { clipPath: [`circle(0px at ${x}px ${y}px)`, `circle(${radius}px at ${x}px ${y}px)`] },
          { duration: revealDuration, easing: revealEasing, pseudoElement: "::view-transition-new(root)" },
        );
      })
      .catch(() => {});
    transition.finished.then(done, done);
  } catch {
    done();
    applyTheme(choice);
  }
}

/** Toggles between light and dark (never back to "system"). */
export function toggleTheme(point?: { x: number; y: number }): void {
  setThemeChoice(currentTheme() === "dark" ? "light" : "dark", point);
}
