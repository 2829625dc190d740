// How long a toast stays: 2400 ms plus 350 ms for every complete 10 characters, within 2800 to 6500 ms.
export function toastLifetime(message: string): number {
  const length = [...message].length;
  return Math.min(6500, Math.max(2800, 2400 + 350 * Math.floor(length / 10)));
}

/** The time left after a pause resumes, never below 600 ms. */
export const minimumResume = 600;
/** Time the leaving animation takes before the toast is removed. */
export const leaveDuration = 220;
/** How many toasts stay on screen. */
export const visibleToasts = 3;
