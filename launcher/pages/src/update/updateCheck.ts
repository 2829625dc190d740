// The launcher update check of the pages: the running version, the evaluation of a launcher manifest
// against it, the automatic check with its put-off version and schedule, the manual check of the settings
// page, and the install through the launcher's self-update commands.
import { insideLauncher, invoke } from "../bridge";
import { buildSettings } from "../buildSettings";
import { formatDateTime } from "../format";
import { resolveAuthorityBaseUrl } from "../platform/authority";
import { compareVersions, failureMessage } from "../platform/contentClient";
import { readLocal, storageKeys, writeLocal } from "../storage";
import { pagesVersion, updateTexts } from "../texts";

export type LauncherManifest = Record<string, unknown> & {
  version: string;
  minimumVersion: string;
  mandatory: boolean;
  notes: string;
  size: number;
  publishedAt: string;
};

export const updateTiming = {
  firstCheckLoginMs: 100,
  firstCheckWorkspaceMs: 2_500,
  tickMs: 60_000,
  spacingMs: 1_800_000,
} as const;

/** Always the stable channel, whatever channel the running launcher has. */
export const updateChannel = "stable";

export interface RunningVersion {
  version: string;
  channel: string;
}

const fallbackVersion: RunningVersion = { version: pagesVersion, channel: "stable" };

/** The running launcher's version and channel; the pages' fixed values outside the launcher or on a failure. */
export async function readRunningVersion(): Promise<RunningVersion> {
  if (!insideLauncher()) return fallbackVersion;
  try {
    const info = await invoke("get_launcher_build_info");
    if (info && typeof info.version === "string" && info.version !== "") {
      return { version: info.version, channel: typeof info.channel === "string" ? info.channel : "stable" };
    }
  } catch {
    // The fixed values stand in.
  }
  return fallbackVersion;
}

export interface Evaluation {
  available: boolean;
  blocked: boolean;
  mandatory: boolean;
}

/** How `manifest` stands to the running version; throws on a version that does not parse. */
export function evaluateManifest(manifest: LauncherManifest, running: string): Evaluation {
  const blocked = compareVersions(running, manifest.minimumVersion) < 0;
  const available = compareVersions(running, manifest.version) < 0;
  return { available, blocked, mandatory: manifest.mandatory === true || blocked };
}

export interface Reminder {
  manifest: LauncherManifest;
  blocked: boolean;
  mandatory: boolean;
}

export type ManifestSource = () => Promise<Record<string, unknown> | null>;

/**
 * One automatic check. Returns the new reminder (null: none), or undefined when the check failed and the
 * reminder stays as it was. Inside the launcher the manifest is verified by the launcher before anything
 * is made of it: an unverified manifest must not raise a mandatory dialog that can never succeed.
 */
export async function automaticCheck(source: ManifestSource, running: string, now = Date.now()): Promise<Reminder | null | undefined> {
  writeLocal(storageKeys.updateReminderLastCheck, String(now));
  try {
    const found = await source();
    if (!found) return null;
    const manifest = found as LauncherManifest;
    if (insideLauncher()) await invoke("verify_launcher_manifest", { manifest });
    const evaluation = evaluateManifest(manifest, running);
    const putOff = readLocal(storageKeys.updateReminderDismissed);
    if (!evaluation.available || (!evaluation.mandatory && putOff === manifest.version)) return null;
    return { manifest, blocked: evaluation.blocked, mandatory: evaluation.mandatory };
  } catch {
    return undefined;
  }
}

/** Remembers the manifest's version as put off: the automatic check does not remind of it again unless mandatory. */
export function putOff(manifest: LauncherManifest): void {
  writeLocal(storageKeys.updateReminderDismissed, manifest.version);
}

/** The toast of a reminder. */
export function reminderToast(reminder: Reminder): string {
  const suffix = reminder.blocked ? updateTexts.foundBlocked : reminder.mandatory ? updateTexts.foundMandatory : "";
  return updateTexts.found(reminder.manifest.version) + suffix;
}

/** Whether the spaced automatic check is due: an absent or unreadable last-check time counts as long ago. */
export function checkDue(now: number): boolean {
  const text = readLocal(storageKeys.updateReminderLastCheck);
  const last = text !== null && /^\d+$/.test(text) ? Number(text) : Number.NaN;
  return !Number.isFinite(last) || now - last >= updateTiming.spacingMs;
}

/**
 * The schedule: a first check after `firstDelayMs` whatever the stored time, then a tick every minute that
 * checks only when the last check is at least 30 minutes old. Returns the function that stops it.
 */
export function startUpdateSchedule(firstDelayMs: number, check: () => void): () => void {
  const first = setTimeout(check, firstDelayMs);
  const tick = setInterval(() => {
    if (checkDue(Date.now())) check();
  }, updateTiming.tickMs);
  return () => {
    clearTimeout(first);
    clearInterval(tick);
  };
}

export type ManualStatus = "idle" | "checking" | "current" | "blocked" | "available" | "downloading" | "installing" | "error";

export interface ManualState {
  status: ManualStatus;
  text: string;
  manifest: LauncherManifest | null;
  /** Which step failed, for an error: only after a failed download may the button try again. */
  step: "check" | "download" | "install" | null;
}

export const idleManualState: ManualState = { status: "idle", text: "", manifest: null, step: null };

/** The manual check of the settings page: its final state. */
export async function manualCheck(source: ManifestSource, running: string, now = () => new Date()): Promise<ManualState> {
  try {
    const found = await source();
    if (!found) return { status: "current", text: updateTexts.currentNone(formatDateTime(now())), manifest: null, step: null };
    const manifest = found as LauncherManifest;
    if (insideLauncher()) await invoke("verify_launcher_manifest", { manifest });
    const evaluation = evaluateManifest(manifest, running);
    if (!evaluation.available) {
      return { status: "current", text: updateTexts.currentAt(formatDateTime(now())), manifest: null, step: null };
    }
    if (evaluation.blocked) return { status: "blocked", text: updateTexts.blocked, manifest, step: null };
    const text = manifest.mandatory ? updateTexts.availableMandatory : updateTexts.available;
    return { status: "available", text, manifest, step: null };
  } catch (error) {
    return { status: "error", text: failureMessage(error), manifest: null, step: "check" };
  }
}

/** Whether the about section's install button may be pressed in `state`. */
export function manualInstallable(state: ManualState): boolean {
  if (!state.manifest) return false;
  return state.status === "available" || state.status === "blocked" || (state.status === "error" && state.step === "download");
}

export interface InstallSteps {
  downloading: () => void;
  installing: () => void;
}

/**
 * Hands the manifest to the launcher: downloads and verifies the installer, then starts it (the launcher
 * exits shortly after). Rejects with the failure's text and the step that failed.
 */
export async function installUpdate(manifest: LauncherManifest, accessToken: string, steps: InstallSteps): Promise<void> {
  steps.downloading();
  try {
    await invoke("download_launcher_installer", { authorityBaseUrl: resolveAuthorityBaseUrl(), accessToken, manifest });
  } catch (error) {
    throw { step: "download" as const, text: failureMessage(error) };
  }
  steps.installing();
  try {
    await invoke("launch_verified_launcher_installer", { manifest });
  } catch (error) {
    throw { step: "install" as const, text: failureMessage(error) };
  }
}

/** The installer's address for a browser outside the launcher. */
export function browserDownloadAddress(): string {
  return `${resolveAuthorityBaseUrl()}/v1/launcher/download`;
}

/** The manifest platform of this build. */
export const manifestPlatform = buildSettings.manifestPlatform;
