// The launcher's page commands: every name the native command table knows, with its camelCase arguments
// and its result. A native test compares `commandNames` with the table itself, so a command added or
// renamed on one side only fails the build's tests.

import type { DownloadTaskView, InstallationView, RunRecord } from "./events";

export const commandNames = [
  // main window, transitions, close, course window
  "close_window",
  "set_fullscreen",
  "minimize_window",
  "toggle_maximize",
  "show_main_window",
  "transition_to_main",
  "transition_to_login",
  "hide_to_tray",
  "set_window_mode",
  "open_course_window",
  // device settings and managed folders
  "get_device_settings",
  "save_device_settings",
  "select_settings_directory",
  "ensure_install_directory",
  // log export, shell actions, build information
  "export_redacted_logs",
  "reveal_exported_log",
  "get_launcher_build_info",
  "open_download_directory",
  "open_local_directory",
  "open_in_external_browser",
  "open_official_link",
  // refresh token, signed-in state, device key
  "save_refresh_token",
  "read_refresh_token",
  "delete_refresh_token",
  "set_runtime_auth_state",
  "get_device_public_key",
  "sign_device_proof",
  // download tasks
  "start_download",
  "start_content_download",
  "resume_download",
  "retry_download",
  "pause_download",
  "cancel_download",
  "delete_downloaded_package",
  // drives, storage use, caches, cached materials
  "get_disk_storage_info",
  "get_system_drives",
  "get_installed_applications_storage",
  "get_cache_stats",
  "clear_cache_categories",
  "get_cached_resource_token",
  "open_cached_manual",
  // the launcher's own update
  "verify_launcher_manifest",
  "download_launcher_installer",
  "launch_verified_launcher_installer",
  // install, update, rollback and uninstall of applications
  "install_downloaded_package",
  "apply_installed_update",
  "rollback_installed_update",
  "uninstall_installed_game",
  // launches and their records
  "get_local_resource_snapshot",
  "get_launch_runtime_summary",
  "get_operation_records",
  "launch_installed_game",
] as const;

// Commands of the pages' contract that the launcher does not carry yet: calling one inside the launcher
// is rejected with "Command {} not found", which every caller treats as the command's failure. The
// native test refuses a name here that the table already has, so each moves up once it exists.
export const pendingCommandNames = [] as const;

export type CommandName = (typeof commandNames)[number] | (typeof pendingCommandNames)[number];

export type WindowMode = "windowed" | "maximized" | "fullscreen";
export type CloseAction = "prompt" | "tray" | "exit";

export interface DeviceSettings {
  language: string;
  windowMode: WindowMode;
  closeAction: CloseAction;
  installDirectory: string;
  downloadDirectory: string;
  resourceCacheDirectory: string;
}

export interface BuildInfo {
  productName: string;
  version: string;
  buildId: string;
  channel: string;
  environment: string;
}

/** What the launcher needs to reach the platform on the user's behalf. */
export interface AuthorityArgs {
  authorityBaseUrl: string;
  accessToken: string;
  deviceId: string;
}

export interface CachedResourceArgs {
  userId: string;
  gameId: string;
  releaseId: string;
  resourceId: string;
  scope: "release" | "content";
}

export interface LocalResourceSnapshot {
  downloads: DownloadTaskView[];
  installations: InstallationView[];
  launches: RunRecord[];
  runningGameIds: string[];
}

type None = Record<string, never>;

/** Arguments and result of every command. */
export interface CommandMap {
  close_window: { args: None; result: null };
  set_fullscreen: { args: { fullscreen: boolean }; result: null };
  minimize_window: { args: None; result: null };
  toggle_maximize: { args: None; result: null };
  show_main_window: { args: None; result: null };
  transition_to_main: { args: { reducedMotion: boolean }; result: null };
  transition_to_login: { args: { reducedMotion: boolean }; result: null };
  hide_to_tray: { args: None; result: null };
  set_window_mode: { args: { mode: WindowMode }; result: null };
  open_course_window: { args: { gameId: string; title: string; url: string }; result: null };
  get_device_settings: { args: None; result: DeviceSettings };
  save_device_settings: { args: { settings: DeviceSettings }; result: null };
  select_settings_directory: {
    args: { initial: string | null; minimumFreeBytes: number };
    result: { path: string; availableBytes: number } | null;
  };
  ensure_install_directory: { args: { path: string }; result: string };
  export_redacted_logs: { args: None; result: string | null };
  reveal_exported_log: { args: { path: string }; result: null };
  get_launcher_build_info: { args: None; result: BuildInfo };
  open_download_directory: { args: { path: string }; result: null };
  open_local_directory: { args: { path: string }; result: null };
  open_in_external_browser: { args: { url: string }; result: null };
  open_official_link: { args: { url: string }; result: null };
  save_refresh_token: { args: { token: string }; result: null };
  read_refresh_token: { args: None; result: string | null };
  delete_refresh_token: { args: None; result: null };
  set_runtime_auth_state: { args: { authenticated: boolean; accessToken: string | null }; result: null };
  get_device_public_key: { args: None; result: string };
  sign_device_proof: { args: { payload: string }; result: string };
  start_download: {
    args: AuthorityArgs & { userId: string; gameId: string; releaseId: string; resourceId: string };
    result: DownloadTaskView;
  };
  start_content_download: {
    args: AuthorityArgs & { userId: string; gameId: string; contentId: string; assetId: string };
    result: DownloadTaskView;
  };
  resume_download: { args: AuthorityArgs & { userId: string; taskId: string }; result: DownloadTaskView };
  retry_download: { args: AuthorityArgs & { userId: string; taskId: string }; result: DownloadTaskView };
  pause_download: { args: { userId: string; taskId: string }; result: DownloadTaskView };
  cancel_download: { args: { userId: string; taskId: string; deletePartial: boolean }; result: DownloadTaskView };
  delete_downloaded_package: { args: { userId: string; taskId: string }; result: null };
  get_disk_storage_info: { args: None; result: { systemDrive: unknown; storageDrive: unknown } };
  get_system_drives: { args: None; result: unknown[] };
  get_installed_applications_storage: { args: None; result: unknown[] };
  get_cache_stats: { args: None; result: { downloadTemporaryBytes: number; resourceCacheBytes: number } };
  clear_cache_categories: { args: { categories: string[] }; result: unknown[] };
  get_cached_resource_token: { args: CachedResourceArgs; result: unknown };
  open_cached_manual: { args: CachedResourceArgs; result: unknown };
  get_local_resource_snapshot: { args: { userId: string }; result: LocalResourceSnapshot };
  get_launch_runtime_summary: {
    args: { userId: string; gameId: string };
    result: { totalDurationSeconds: number; latest: RunRecord | null };
  };
  get_operation_records: {
    args: { userId: string; gameId: string; fromAt?: number | null; toAt?: number | null; result?: string | null };
    result: unknown[];
  };
  launch_installed_game: {
    args: AuthorityArgs & { userId: string; accountName: string; displayName: string; gameId: string; gameName: string };
    result: null;
  };
  install_downloaded_package: {
    args: AuthorityArgs & { userId: string; gameId: string; taskId: string; targetInstallDirectory?: string | null };
    result: InstallationView;
  };
  apply_installed_update: {
    args: AuthorityArgs & { userId: string; gameId: string; patchResourceId: string };
    result: InstallationView;
  };
  rollback_installed_update: { args: { gameId: string }; result: InstallationView };
  uninstall_installed_game: { args: { gameId: string }; result: null };
  verify_launcher_manifest: { args: { manifest: unknown }; result: unknown };
  download_launcher_installer: {
    args: { authorityBaseUrl: string; accessToken: string; manifest: unknown };
    result: unknown;
  };
  launch_verified_launcher_installer: { args: { manifest: unknown }; result: unknown };
}

// The map and the name list must name the same commands; either missing a name fails type-checking.
type SameKeys<A, B> = [Exclude<A, B>, Exclude<B, A>] extends [never, never] ? true : never;
export const commandMapMatchesNames: SameKeys<keyof CommandMap, CommandName> = true;

export type CommandArgs<N extends CommandName> = CommandMap[N]["args"];
export type CommandResult<N extends CommandName> = CommandMap[N]["result"];
