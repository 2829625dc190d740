import { readLocal, storageKeys } from "./storage";

/** Reduced motion holds when the user chose it or the system asks for it. */
export function prefersReducedMotion(): boolean {
  if (readLocal(storageKeys.motion) === "reduce") return true;
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}
