// The action bar's main button: its label, tone, what a click does and when it is disabled, by the first
// rule that applies.
import { versionOrder } from "../platform/contentClient";
import type { ResourceStatus } from "../resources/resourceState";
import { actionTexts } from "../texts";
import type { UpdateContinuation } from "./continuation";

export type Busy = "download" | "install" | "update" | "uninstall" | "rollback" | "launch";
export type BarAction = "progress" | "install" | "launch" | "update" | "download";
export type BarTone = "primary" | "success" | "success-outline" | "warning";

export interface BarInput {
  gameId: string;
  status: ResourceStatus;
  /** The application has a current release (or is a web course). */
  available: boolean;
  inShell: boolean;
  busy: Busy | null;
  /** An action runs that has not changed anything yet (the install dialog is open): the button only waits. */
  holding?: boolean;
  continuation: UpdateContinuation | null;
  /** The percentage of the status task, for "downloading", and whether that task is paused. */
  percent: number;
  paused?: boolean;
  hasCompletedInstaller: boolean;
  targetVersion?: string;
  /** The version on this machine: a current release older than it is no new version. */
  installedVersion?: string;
}

export interface BarModel {
  label: string;
  tone: BarTone;
  action: BarAction | null;
  disabled: boolean;
  tooltip?: string;
  /** The button gives way to the "version in preparation" note. */
  preparing: boolean;
}

export function barModel(input: BarInput): BarModel {
  const { status, inShell, busy, continuation } = input;
  const own = continuation?.gameId === input.gameId ? continuation : null;
  let label: string;
  let tone: BarTone = "primary";
  let action: BarAction | null = null;
  let offered = false;
  if (own?.phase === "applying") {
    label = own.kind === "patch" ? actionTexts.applyingPatch : actionTexts.applyingInstaller;
  } else if (own) {
    label = actionTexts.downloadingUpdate;
  } else if (busy) {
    label = actionTexts.busy[busy];
  } else if (status === "running") {
    label = actionTexts.running;
    tone = "success-outline";
  } else if (status === "downloading") {
    label = input.paused ? actionTexts.paused(input.percent) : actionTexts.downloading(input.percent);
    tone = "warning";
    action = "progress";
    offered = true;
  } else if (status === "downloaded" && input.hasCompletedInstaller && inShell) {
    label = actionTexts.install;
    action = "install";
    offered = true;
  } else if (status === "installed" && inShell) {
    label = actionTexts.launch;
    tone = "success";
    action = "launch";
    offered = true;
  } else if (status === "update-available" && inShell) {
    const older =
      input.targetVersion !== undefined && input.installedVersion !== undefined
        ? (versionOrder(input.targetVersion, input.installedVersion) ?? 0) < 0
        : false;
    label = older ? actionTexts.switchTo(input.targetVersion!) : actionTexts.update(input.targetVersion ?? "");
    tone = "warning";
    action = "update";
    offered = true;
  } else {
    label = actionTexts.download;
    action = "download";
  }
  const canStart = status === "available" && input.available && inShell;
  const disabled = busy !== null || input.holding === true || continuation !== null || status === "running" || !(canStart || offered);
  const tooltip = own
    ? own.phase === "applying"
      ? actionTexts.tooltipApplying
      : actionTexts.tooltipWaiting
    : status === "running"
      ? actionTexts.tooltipRunning
      : inShell
        ? undefined
        : actionTexts.tooltipOutside;
  const preparing = status === "available" && !input.available && busy === null && own === null;
  const model: BarModel = { label, tone, action, disabled, preparing };
  if (tooltip) model.tooltip = tooltip;
  return model;
}
