// Text too wide for its box scrolls sideways while hovered: the distance is the overflow, the duration
// follows it. The figures go into CSS custom properties; the style sheet runs the animation.
import { useCallback, useRef, type MouseEvent } from "react";

/** Seconds a sideways scroll of `overflow` pixels takes: between 3.8 and 8. */
export function scrollSeconds(overflow: number): number {
  return Math.max(3.8, Math.min(8, overflow / 45 + 1.8));
}

/**
 * Handlers that start the scroll on hover (after `delayMs`) and stop it when the pointer leaves. With
 * `endFirst` the text rests on its end (the box has the class "overflow-scroll--end") and scrolls back to
 * its start.
 */
export function useOverflowScroll(delayMs = 0, endFirst = false) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const onMouseEnter = useCallback(
    (event: MouseEvent<HTMLElement>) => {
      const element = event.currentTarget;
      const start = () => {
        const overflow = element.scrollWidth - element.clientWidth;
        if (overflow <= 0) return;
        element.style.setProperty("--scroll-distance", `${endFirst ? "" : "-"}${overflow}px`);
        element.style.setProperty("--scroll-duration", `${scrollSeconds(overflow)}s`);
        element.classList.add("overflow-scroll--on");
      };
      if (delayMs > 0) timer.current = setTimeout(start, delayMs);
      else start();
    },
    [delayMs, endFirst],
  );
  const onMouseLeave = useCallback((event: MouseEvent<HTMLElement>) => {
    if (timer.current) clearTimeout(timer.current);
    event.currentTarget.classList.remove("overflow-scroll--on");
  }, []);
  return { onMouseEnter, onMouseLeave };
}
