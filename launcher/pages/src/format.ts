// Formats shared by every page.
import { formatTexts } from "./texts";

const units = ["KB", "MB", "GB"] as const;

/** "1.5 KB", "3072 GB", "512 B"; "未知大小" for a count that is negative or not a finite number. */
export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return formatTexts.unknownSize;
  // Counts may be fractional (measured speeds); bytes are whole.
  if (Math.round(bytes) < 1024) return `${Math.round(bytes)} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value >= 10 ? Math.round(value) : value.toFixed(1)} ${units[unit]}`;
}

/**
 * What `make` returns, made on the first call and kept. ICU's zh-CN date formats and collators take tens of
 * milliseconds each to build, which the pages must not spend before the sign-in form is shown.
 */
export function onFirstUse<T>(make: () => T): () => T {
  let made: { value: T } | undefined;
  return () => (made ??= { value: make() }).value;
}

const dateFormat = onFirstUse(() => new Intl.DateTimeFormat("zh-CN", { year: "numeric", month: "short", day: "numeric" }));
const dateTimeFormat = onFirstUse(() => new Intl.DateTimeFormat("zh-CN", { dateStyle: "medium", timeStyle: "short" }));

export function formatDate(value: Date | number): string {
  return dateFormat().format(value);
}

export function formatDateTime(value: Date | number): string {
  return dateTimeFormat().format(value);
}
