// What the settings page decides without drawing anything: which sections a search keeps, how stored and
// pulled interface sizes map onto the three the pages offer, and the synchronisation of preferences.
import { setMotion, setThemeChoice, type Motion, type ThemeChoice } from "../../appearance";
import { failureMessage, type ContentClient } from "../../platform/contentClient";
import { formatDateTime } from "../../format";
import { readLocal, readLocalFlag, storageKeys, writeLocal } from "../../storage";
import { settingsSections, syncTexts } from "../../texts";

export type SectionKey = (typeof settingsSections)[number]["key"];
export type Section = (typeof settingsSections)[number];

/** The sections whose list label, description or a keyword contains the trimmed, lower-cased text. */
export function matchingSections(search: string): Section[] {
  const needle = search.trim().toLowerCase();
  if (needle === "") return [...settingsSections];
  return settingsSections.filter((section) =>
    [section.label, section.description, ...section.keywords].some((text) => text.toLowerCase().includes(needle)),
  );
}

/** The selection after a search: kept while it still matches (or nothing matches), else the first match. */
export function selectionAfterSearch(selected: SectionKey, matches: readonly Section[]): SectionKey {
  if (matches.length === 0 || matches.some((section) => section.key === selected)) return selected;
  return matches[0]!.key;
}

export type FontSizeValue = "18" | "20" | "24";

const olderSizes: Record<string, FontSizeValue> = {
  "11": "18",
  "14": "18",
  "13": "20",
  "16": "20",
  "15": "24",
  "18": "18",
  "20": "20",
  "24": "24",
};

/**
 * One of the three interface sizes for a stored or pulled value: older sizes map onto the nearest of
 * them, numbers count as their decimal text, anything else is the standard size.
 */
export function interfaceSize(value: unknown): FontSizeValue {
  const text = typeof value === "number" && Number.isFinite(value) ? String(value) : value;
  return typeof text === "string" ? (olderSizes[text] ?? "20") : "20";
}

/** Stores the interface size and applies it as the root font size. */
export function applyInterfaceSize(value: FontSizeValue): void {
  try {
    window.localStorage.setItem(storageKeys.fontSize, value);
  } catch {
    // The size applies for this run.
  }
  document.documentElement.style.fontSize = `${value}px`;
}

const themeChoices: readonly string[] = ["light", "dark", "system"];
const motions: readonly string[] = ["full", "reduce"];

export interface SyncResult {
  ok: boolean;
  message: string;
}

/** The preferences record this device sends. */
export function preferencesRecord(theme: ThemeChoice, motion: Motion, now: Date): Record<string, unknown> {
  return {
    theme,
    motion,
    fontSize: readLocal(storageKeys.fontSize) ?? "20",
    language: "zh-CN",
    cloudSyncEnabled: readLocalFlag(storageKeys.cloudSyncEnabled, true),
    updatedAtUtc: now.toISOString(),
    version: 1,
  };
}

/**
 * "立即同步": sends this device's preferences. Only a save the platform accepted counts as synchronised
 * and sets the last synchronisation time; otherwise the failure's message shows.
 */
export async function pushPreferences(client: ContentClient, theme: ThemeChoice, motion: Motion, now = new Date()): Promise<SyncResult> {
  try {
    const outcome = await client.saveUserPreferences(preferencesRecord(theme, motion, now));
    if (!outcome.accepted) return { ok: false, message: syncTexts.syncFailed(outcome.failure ?? "") };
    const time = formatDateTime(now);
    writeLocal(storageKeys.lastSyncTime, time);
    return { ok: true, message: syncTexts.synced(time) };
  } catch (error) {
    return { ok: false, message: syncTexts.syncFailed(failureMessage(error)) };
  }
}

/**
 * "拉取": reads the platform's preferences and applies what this page knows of them: a theme or motion
 * that is not one of the pages' values counts as absent, and the size goes through the display section's
 * mapping.
 */
export async function pullPreferences(client: ContentClient, now = new Date()): Promise<SyncResult> {
  let record: Record<string, unknown> | null;
  try {
    record = await client.getUserPreferences(true);
  } catch (error) {
    return { ok: false, message: syncTexts.pullFailed(failureMessage(error)) };
  }
  if (!record) return { ok: true, message: syncTexts.nothingStored };
  if (typeof record.theme === "string" && themeChoices.includes(record.theme)) setThemeChoice(record.theme as ThemeChoice);
  if (typeof record.motion === "string" && motions.includes(record.motion)) setMotion(record.motion as Motion);
  if (record.fontSize !== undefined && record.fontSize !== null) applyInterfaceSize(interfaceSize(record.fontSize));
  const time = formatDateTime(now);
  writeLocal(storageKeys.lastSyncTime, time);
  return { ok: true, message: syncTexts.pulled(time) };
}
