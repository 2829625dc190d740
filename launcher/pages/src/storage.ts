// The keys the pages keep in the web view's storage, and reads and writes that count a storage failure
// (storage disabled or full) as an absent value.

export const storageKeys = {
  motion: "orvalesk.motion",
} as const;

export function readLocal(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeLocal(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A value that cannot be kept is simply absent next time.
  }
}
