// Events: those the launcher sends to the pages (through the bridge), and those page parts send each other
// on the window. Each name maps to the type of its payload.

/** A download task as the launcher reports it. */
export interface DownloadTaskView {
  taskId: string;
  gameId: string;
  releaseId: string;
  resourceId: string;
  state: "queued" | "downloading" | "paused" | "completed" | "failed" | "cancelled";
  totalBytes: number;
  downloadedBytes: number;
  scope: "release" | "content";
  ownerId: string;
}

export interface InstallationView {
  gameId: string;
  releaseId: string;
  installedVersion: string;
  verifiedAt: number;
  rollbackAvailable: boolean;
}

/** One start of an application; times in whole Unix seconds. */
export interface RunRecord {
  gameId: string;
  startedAt: number;
  exitedAt: number | null;
  exitCode: number | null;
  result: "running" | "completed" | "failed" | "interrupted";
}

export interface LauncherEventMap {
  "download-task-state": { task: DownloadTaskView };
  "download-progress": { taskId: string; gameId: string; downloadedBytes: number; totalBytes: number };
  // Older launchers named the key task_id.
  "download-task-deleted": { taskId?: string; task_id?: string };
  "installation-state": { gameId: string; installation: InstallationView | null };
  "process-state": { gameId: string; running: boolean; launch: RunRecord | null };
  "launcher:close-requested": null;
  "window-resized": { width: number; height: number };
  "tray-state": { available: boolean };
  /** The main window was minimized (iconified) or came back. */
  "window-minimized": { minimized: boolean };
}

export type LauncherEventName = keyof LauncherEventMap;

export const launcherEvents = {
  downloadTaskState: "download-task-state",
  downloadProgress: "download-progress",
  downloadTaskDeleted: "download-task-deleted",
  installationState: "installation-state",
  processState: "process-state",
  closeRequested: "launcher:close-requested",
  windowResized: "window-resized",
  trayState: "tray-state",
  windowMinimized: "window-minimized",
} as const satisfies Record<string, LauncherEventName>;

// Page events, sent on the window between page parts that hold no reference to each other.

export type ToastTone = "success" | "error" | "warning" | "info";

export interface ToastRequest {
  message: string;
  tone?: ToastTone;
}

export interface ConfirmOptions {
  title: string;
  message: string;
  confirmLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
}

export interface ConfirmRequest {
  options: ConfirmOptions;
  resolve: (confirmed: boolean) => void;
}

export interface PageEventMap {
  "orvalesk:refresh-data": undefined;
  "orvalesk:toast": ToastRequest;
  "orvalesk:confirm": ConfirmRequest;
  "downloads-absorbed": undefined;
}

export type PageEventName = keyof PageEventMap;

export const pageEvents = {
  refreshData: "orvalesk:refresh-data",
  toast: "orvalesk:toast",
  confirm: "orvalesk:confirm",
  downloadsAbsorbed: "downloads-absorbed",
} as const satisfies Record<string, PageEventName>;

/** Sends a page event on the window. */
export function dispatchPageEvent<E extends PageEventName>(
  name: E,
  ...detail: PageEventMap[E] extends undefined ? [] : [PageEventMap[E]]
): void {
  window.dispatchEvent(new CustomEvent(name, { detail: detail[0] }));
}

/** Calls `handler` with the detail of every `name` event until the returned function is called. */
export function onPageEvent<E extends PageEventName>(name: E, handler: (detail: PageEventMap[E]) => void): () => void {
  const listener = (event: Event) => handler((event as CustomEvent<PageEventMap[E]>).detail);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}

/** Shows a toast (the toast host draws it). */
export function showToast(message: string, tone: ToastTone = "info"): void {
  dispatchPageEvent("orvalesk:toast", { message, tone });
}

/** Asks the user to confirm; answers false when the request is cancelled or replaced by a newer one. */
export function requestConfirmation(options: ConfirmOptions): Promise<boolean> {
  return new Promise((resolve) => dispatchPageEvent("orvalesk:confirm", { options, resolve }));
}
