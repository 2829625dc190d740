// Every key the pages keep in the web view's storage (local storage survives restarts, session storage
// lasts as long as the launcher runs), and reads and writes that count a storage failure (storage
// disabled or full) as an absent value. The few places where a failure must not be ignored use the
// throwing forms.

export const storageKeys = {
  runtimeSession: "orvalesk.runtime-session",
  installationId: "orvalesk.installation-id",
  rememberedAccount: "orvalesk.remembered-account",
  theme: "orvalesk.theme",
  motion: "orvalesk.motion",
  fontSize: "orvalesk.font-size",
  sidebarCollapsed: "orvalesk.sidebar_collapsed",
  cloudSyncEnabled: "orvalesk.cloud-sync-enabled",
  lastSyncTime: "orvalesk.last-sync-time",
  announcementCache: "orvalesk.announcement-cache.v1",
  readAnnouncementIds: "orvalesk_read_announcement_ids",
  catalogFilterCollapsed: "orvalesk_catalog_filter_collapsed",
  telemetryExpanded: "orvalesk.telemetry-expanded",
  releaseVersions: "orvalesk.release-versions",
  updateReminderDismissed: "orvalesk.update.reminder.dismissed.v1",
  updateAnnouncementsSeen: "orvalesk.update.announcements.seen.v1",
  updateReminderLastCheck: "orvalesk.update.reminder.last-check.v1",
} as const;

/** The key of a user's preferences as last saved or read. */
export function userPreferencesKey(userId: string): string {
  return `orvalesk.user-preferences.${userId}`;
}

/** The key of the install folder chosen for a game, until its installation. */
export function installDirectoryKey(gameId: string): string {
  return `install_dir_${gameId}`;
}

type Area = "local" | "session";

function area(which: Area): Storage {
  return which === "local" ? window.localStorage : window.sessionStorage;
}

export function readLocal(key: string): string | null {
  return read("local", key);
}

export function writeLocal(key: string, value: string): void {
  write("local", key, value);
}

export function removeLocal(key: string): void {
  remove("local", key);
}

export function readSession(key: string): string | null {
  return read("session", key);
}

export function writeSession(key: string, value: string): void {
  write("session", key, value);
}

export function removeSession(key: string): void {
  remove("session", key);
}

function read(which: Area, key: string): string | null {
  try {
    return area(which).getItem(key);
  } catch {
    return null;
  }
}

function write(which: Area, key: string, value: string): void {
  try {
    area(which).setItem(key, value);
  } catch {
    // A value that cannot be kept is simply absent next time.
  }
}

function remove(which: Area, key: string): void {
  try {
    area(which).removeItem(key);
  } catch {
    // Nothing to keep.
  }
}

/** Reads a local "true"/"false" flag; anything else (a failure included) gives `absent`. */
export function readLocalFlag(key: string, absent: boolean): boolean {
  const value = readLocal(key);
  return value === "true" ? true : value === "false" ? false : absent;
}

/** Writes to local storage and lets a failure through, for the writes whose failure must be reported. */
export function writeLocalOrThrow(key: string, value: string): void {
  window.localStorage.setItem(key, value);
}

/** Removes from local storage and lets a failure through. */
export function removeLocalOrThrow(key: string): void {
  window.localStorage.removeItem(key);
}

/** Reads local storage and lets a failure through. */
export function readLocalOrThrow(key: string): string | null {
  return window.localStorage.getItem(key);
}
